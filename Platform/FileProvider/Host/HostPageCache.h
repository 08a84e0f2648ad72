#pragma once
// What the kernel's page cache of each file of the Drive host may hold, so
// that an open keeps it only when it holds the bytes that open reads: the
// contents of one content key (HostContentKey; `trusted` false: maybe other
// bytes too), and the handles still reading through it.
//
// Threads: its own lock, never held across a call out; any thread.

#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Model/Data.h"

#include <map>
#include <mutex>

namespace platform::fileprovider {

class HostPageCache {
public:
    using Inode = HostTree::Inode;

    // How a file opened for reading uses the kernel's page cache: `keep` what it
    // holds (the same version's bytes), or `bypass` it while handles of another
    // version still fill it (their bytes and this version's must not mix there).
    struct Use {
        bool keep = false;
        bool bypass = false;
    };

    // A handle opens the file to read the contents of `contentKey`, which may
    // still be `landing`; unless it bypasses the cache, it reads through it until closed().
    Use opened(Inode inode, const Data& contentKey, bool landing);
    // A handle that read through the cache ended.
    void closed(Inode inode);
    // A read found the stored object changed under the download: what the kernel cached of it is not to be kept.
    void distrust(Inode inode);
    // A new content of a file reached the tree: whether the kernel's cached pages of an older one may go now.
    bool outdatedBy(Inode inode, const Data& contentKey);

private:
    struct File {
        Data contentKey;
        bool trusted = false;
        int readers = 0;
    };

    std::mutex mutex_;
    std::map<Inode, File> files_;
};

}  // namespace platform::fileprovider
