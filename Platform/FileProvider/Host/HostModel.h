#pragma once
// What the Drive host's FUSE operations run over: the tree of nodes, the
// extension behind its bounded calls, the content store, and the staging files
// of the files being written. Each step answers with an errno (0 on success),
// so the operation table only translates between the kernel and this model.
//
// Threads: any FUSE thread, and the working-set thread for applyChanges(). The
// tree, the store, the files being written, the listings and the page cache
// have their own locks; `mutex_` guards the open handles; a file handle's own
// mutex is held by the caller across the steps that take one.

#include "Platform/FileProvider/Host/HostAttributes.h"
#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/FileProvider/Host/HostDownloads.h"
#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostFileHandle.h"
#include "Platform/FileProvider/Host/HostListing.h"
#include "Platform/FileProvider/Host/HostListings.h"
#include "Platform/FileProvider/Host/HostManager.h"
#include "Platform/FileProvider/Host/HostPageCache.h"
#include "Platform/FileProvider/Host/HostSpace.h"
#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Host/HostUnsentWrites.h"
#include "Platform/FileProvider/Host/HostWorkingSet.h"
#include "Platform/FileProvider/Host/HostWrites.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fileprovider {

struct HostModel {
    using Inode = HostTree::Inode;
    using Entry = HostTree::Entry;

    // `mountpoint` names the folder beside it where kept contents without a record go.
    HostModel(const std::filesystem::path& dataFolder, const std::filesystem::path& mountpoint);

    HostContentStore store;
    HostUnsentWrites unsent;
    std::shared_ptr<HostManager> manager;
    std::shared_ptr<ReplicatedExtension> extension;
    std::unique_ptr<HostExtensionCalls> calls;
    std::unique_ptr<HostTree> tree;
    std::unique_ptr<HostWorkingSet> workingSet;
    HostDownloads downloads;
    HostSpace space;  // told of every change of the Drive's contents
    HostWrites writes{store, unsent, space, tree, calls};

    // The file manager's trash folders belong to local disks, not to the Drive.
    static bool isTrashName(std::string_view name);
    static bool allows(const Entry& entry, std::uint32_t flags) { return entry.allows(flags); }

    using CacheUse = HostPageCache::Use;
    // Drops the kernel's cached pages and attributes of a file (set by the FUSE host).
    std::function<void(Inode)> dropKernelCache;

    struct stat attributes(const Entry& entry);
    // Folders listed on first use (HostListings).
    int ensureListed(const Entry& folder) { return listings_.ensureListed(*tree, *calls, folder); }
    int listedFolder(Inode inode, Entry& folder) { return listings_.listedFolder(*tree, *calls, inode, folder); }
    int openFolder(Inode inode, Entry& folder, std::shared_ptr<HostListing>& listing) {
        return listings_.openFolder(*tree, *calls, inode, folder, listing);
    }
    void endListings() { listings_.end(); }
    // A new child `name` may be made in `parent`: errno otherwise.
    int newChildAllowed(Inode parent, const char* name, Entry& folder);

    // Opening: a staging file for writing, the stored contents for reading.
    int openFile(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache);
    int createFile(Inode parent, const char* name, HostFileHandle& handle);
    int makeFolder(Inode parent, const char* name, Inode& made);
    // Hands a written file to the extension, or keeps it (HostWrites).
    int commit(HostFileHandle& handle);
    // Ends a handle: a file that never reached the service goes (once the host
    // is stopping, it is kept in `unsent` instead), committed contents are kept.
    void finish(HostFileHandle& handle);
    // The host is stopping: every file being written is kept at once, the
    // records first and made durable together, whatever the wait that follows.
    void stopping();
    // Files open through the host now.
    std::size_t openFiles();
    // Once the FUSE loop has ended for good: the kernel releases no handle any
    // more, so those still open are finished and freed here (the operation
    // table made them with new).
    void endOrphanedHandles();
    // A read found the stored object changed under the download: what the kernel cached of it is not to be kept.
    void distrustPageCache(Inode inode) { pageCache_.distrust(inode); }
    int truncateOpen(HostFileHandle& handle, off_t size);
    // truncate(2) on a path: a whole change of contents at once.
    int truncateClosed(const Entry& entry, off_t size);

    int remove(Inode parent, const char* name, bool folder);
    int move(Inode parent, const char* name, Inode newParent, const char* newName, unsigned int flags);

    void applyChanges(const HostExtensionCalls::Changes& changes);

private:
    // The whole stored contents of a file, fetched first when missing.
    int contents(const Entry& entry, std::filesystem::path& path);
    // A staging file holding the current contents (or nothing).
    int startWriting(HostFileHandle& handle, const Entry& entry, bool keepContents);
    int openHandle(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache);
    void holdOpen(HostFileHandle& handle);
    ItemFields movedFields(const Entry& source, const char* name, const char* newName, bool moved) const;
    // The kernel names `inode` `name` in `folder` once the request ends: when the service named it otherwise, that
    // name is stale.
    void keptName(Inode folder, const char* name, Inode inode);
    std::mutex mutex_;                       // guards the one below
    std::set<HostFileHandle*> openHandles_;  // opened or created, not yet finished
    HostListings listings_;
    HostPageCache pageCache_;
    const HostAttributes attributes_;
};

}  // namespace platform::fileprovider
