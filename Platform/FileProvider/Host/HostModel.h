#pragma once
// What the Drive host's FUSE operations run over: the tree of nodes, the
// extension behind its bounded calls, the content store, the files being
// written and the saves the service does not have yet. Each step answers with
// an errno (0 on success), so the operation table only translates between the
// kernel and this model.
//
// A file is saved here first: a close makes what a program wrote a save,
// durable on disk, and the mount shows it (listing, attributes, reads, later
// opens) while the saves' senders hand it to the service. Renames and
// deletions of such a file act on it here and follow it there. Folders, and
// renames and deletions of what the service has already, go to the service
// at once.
//
// Threads: any FUSE thread, the working-set thread for applyChanges(), the
// listings' threads for placing kept saves. The tree, the store, the files
// being written, the saves, the listings and the page cache have their own
// locks; `mutex_` guards the open handles; a file handle's own mutex is held
// by the caller across the steps that take one.

#include "Platform/FileProvider/Host/HostAttributes.h"
#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/FileProvider/Host/HostDownloads.h"
#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostFileHandle.h"
#include "Platform/FileProvider/Host/HostListing.h"
#include "Platform/FileProvider/Host/HostListings.h"
#include "Platform/FileProvider/Host/HostManager.h"
#include "Platform/FileProvider/Host/HostNotices.h"
#include "Platform/FileProvider/Host/HostPageCache.h"
#include "Platform/FileProvider/Host/HostSaves.h"
#include "Platform/FileProvider/Host/HostSpace.h"
#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Host/HostWorkingSet.h"
#include "Platform/FileProvider/Host/HostWrites.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"
#include "Platform/Notifications/UserNotificationCenter.h"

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

    struct Settings {
        // Where the user is told of saves (none: nowhere).
        std::shared_ptr<notifications::UserNotificationCenter> notifications;
        HostSaves::Timing timing{};
        HostContentStore::Limits contents{};
    };

    // `mountpoint` names the folder beside it where saves that do not reach the service go.
    HostModel(const std::filesystem::path& dataFolder, const std::filesystem::path& mountpoint, Settings settings);

    HostContentStore store;
    HostNotices notices;
    std::shared_ptr<HostManager> manager;
    std::shared_ptr<ReplicatedExtension> extension;
    std::unique_ptr<HostExtensionCalls> calls;
    std::unique_ptr<HostTree> tree;
    HostSaves saves;
    std::unique_ptr<HostWorkingSet> workingSet;
    HostDownloads downloads;
    HostSpace space;  // told of every change of the Drive's contents
    HostWrites writes{store, saves, tree};

    // The file manager's trash folders belong to local disks, not to the Drive.
    static bool isTrashName(std::string_view name);
    static bool allows(const Entry& entry, std::uint32_t flags) { return entry.allows(flags); }

    using CacheUse = HostPageCache::Use;
    // Drops the kernel's cached pages and attributes of a file (set by the FUSE host).
    std::function<void(Inode)> dropKernelCache;

    // Once the tree and the calls are made: kept saves are placed as folders
    // are listed, and the senders start.
    void startSaves();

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

    // Opening: a staging file for writing; for reading, the file's save or its stored contents.
    int openFile(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache);
    int createFile(Inode parent, const char* name, HostFileHandle& handle);
    int makeFolder(Inode parent, const char* name, Inode& made);
    // What the handle wrote becomes the file's newest save (HostWrites).
    int save(HostFileHandle& handle);
    // Ends a handle.
    void finish(HostFileHandle& handle);
    // The host is stopping: what every open file holds is saved at once, made durable together.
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
    // truncate(2) on a path: a whole save at once.
    int truncateClosed(const Entry& entry, off_t size);

    int remove(Inode parent, const char* name, bool folder);
    int move(Inode parent, const char* name, Inode newParent, const char* newName, unsigned int flags);

    // Changes from the service, asked for at the tree's stamp `since`.
    void applyChanges(const HostExtensionCalls::Changes& changes, HostTree::Stamp since);

private:
    // Cached contents give way to a fetch of the entry's that would not fit.
    void roomFor(const Entry& entry, const Data& key);
    // The whole stored contents of a file, fetched first when missing.
    int contents(const Entry& entry, std::filesystem::path& path);
    // The local file a node shows, when it shows one: one being written, or its save. Held, it stays on the
    // disk while the caller uses it, whatever the senders do meanwhile.
    std::shared_ptr<HostStagedFile> localFile(Inode inode);
    // A staging file holding the current contents (or nothing).
    int startWriting(HostFileHandle& handle, const Entry& entry, bool keepContents);
    // A save of the file's contents as they are, cut to `size` when given.
    int rewrite(const Entry& entry, std::optional<off_t> size);
    int openHandle(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache);
    void holdOpen(HostFileHandle& handle);
    ItemFields movedFields(const Entry& source, const char* name, const char* newName, bool moved) const;
    // A file renamed over another: done here, as a save of the target's item with the source's contents.
    int moveHere(const Entry& source, const Entry& to, const char* newName, const Entry& target);
    // A rename on the service; a target folder is set aside first and deleted once the source has its name.
    int moveThere(const Entry& source, const Entry& to, const char* name, const char* newName, bool moved,
                  const std::optional<Entry>& target);
    int rename(const Entry& source, const ItemIdentifier& parent, const std::string& name, ItemFields fields,
               ItemPointer& renamed);
    // Saves kept from an earlier run, shown in `folder` once it is listed.
    void placeSaves(Inode folder);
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
