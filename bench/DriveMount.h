#pragma once

// The Drive mounted in a folder as the Drive program mounts it (the host and
// the extension in this process), against a service at `root`.

#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/Http/HttpClient.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace bench {

// The mount point is `folder`/mount; the host's data, the extension's cache and
// the mount locks go beside it. Throws FuseMountError where FUSE cannot mount.
std::unique_ptr<platform::fileprovider::FuseFileSystem> mountDrive(
    const std::string& root, const std::string& apiKey, std::shared_ptr<platform::http::CurlHttpClient> session,
    const std::filesystem::path& folder, std::chrono::milliseconds serviceTimeout);

}  // namespace bench
