#pragma once
// A file holding one version of a file's contents: written by the handle that
// made it, then kept by a save until the service has it. It goes from the
// disk when its last owner (handle, save, send under way) lets it go, so no
// owner finds it gone under it. A save takes it into its folder by renaming
// it there. Its own lock guards its path: any thread.

#include <filesystem>
#include <mutex>

namespace platform::fileprovider {

class HostStagedFile {
public:
    explicit HostStagedFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~HostStagedFile();
    HostStagedFile(const HostStagedFile&) = delete;
    HostStagedFile& operator=(const HostStagedFile&) = delete;

    std::filesystem::path path() const;
    // Renames the file to `path`. Throws std::filesystem::filesystem_error.
    void moveTo(const std::filesystem::path& path);

private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
};

}  // namespace platform::fileprovider
