#include "Platform/FileProvider/HostPageCache.h"

namespace platform::fileprovider {

HostPageCache::Use HostPageCache::opened(Inode inode, const Data& contentKey) {
    std::lock_guard lock(mutex_);
    auto& file = files_[inode];
    if (file.readers > 0 && file.contentKey != contentKey) return {false, true};
    const bool keep = file.trusted && file.contentKey == contentKey;  // unchanged contents: the cache holds
    file = {contentKey, true, file.readers + 1};
    return {keep, false};
}

void HostPageCache::closed(Inode inode) {
    std::lock_guard lock(mutex_);
    --files_[inode].readers;
}

void HostPageCache::distrust(Inode inode) {
    std::lock_guard lock(mutex_);
    if (auto found = files_.find(inode); found != files_.end()) found->second.trusted = false;
}

bool HostPageCache::outdatedBy(Inode inode, const Data& contentKey) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(inode);
    // Pages still read by the older version's handles stay theirs; the next open drops them.
    if (found == files_.end() || found->second.contentKey == contentKey || found->second.readers > 0)
        return false;
    files_.erase(found);
    return true;
}

}  // namespace platform::fileprovider
