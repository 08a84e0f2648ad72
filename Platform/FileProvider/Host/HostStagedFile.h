#pragma once
// A file holding one version of a file's contents: written by the handle that
// made it, then kept by a save until the service has it. It goes from the
// disk when its last owner (handle, save, send under way) lets it go, so no
// owner finds it gone under it, unless it is to outlive the host (a save kept
// for the next run). A save takes it into its folder by renaming it there.
// Its own lock guards its path: any thread.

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
    // The file stays on the disk when its owners let it go.
    void outliveOwners();

private:
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    bool stays_ = false;
};

}  // namespace platform::fileprovider
