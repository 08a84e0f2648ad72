/*
 * Ties a file on the disk to the life of an object: the destructor removes it unless
 * outliveOwners() was called, and moveTo() records the new path after the rename, so a throw
 * leaves the old path in place.
 */
#include "Platform/FileProvider/Host/HostStagedFile.h"

namespace platform::fileprovider {

HostStagedFile::~HostStagedFile() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    if (!stays_) std::filesystem::remove(path_, ignored);
}

std::filesystem::path HostStagedFile::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void HostStagedFile::moveTo(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    std::filesystem::rename(path_, path);
    path_ = path;
}

}  // namespace platform::fileprovider

namespace platform::fileprovider {

void HostStagedFile::outliveOwners() {
    std::lock_guard lock(mutex_);
    stays_ = true;
}

}  // namespace platform::fileprovider
