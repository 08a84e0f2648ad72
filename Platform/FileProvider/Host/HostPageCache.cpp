#include "Platform/FileProvider/Host/HostPageCache.h"

namespace platform::fileprovider {

HostPageCache::Use HostPageCache::opened(Inode inode, const Data& contentKey, bool landing) {
    std::lock_guard lock(mutex_);
    auto& file = files_[inode];
    if (file.readers > 0 && file.contentKey != contentKey) return {false, true};
    // Unchanged contents: the cache holds. Not while they land: pages of an earlier download
    // may be of another object (the stored one may have changed since), and a program opening
    // the file beside this one could read them before this open drops them; each open drops them.
    const bool keep = file.trusted && file.contentKey == contentKey && !landing;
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
