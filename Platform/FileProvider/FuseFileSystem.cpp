#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "Platform/FileProvider/FuseFileSystem.h"

#include "Platform/FileProvider/HostContentStore.h"
#include "Platform/FileProvider/HostExtensionCalls.h"
#include "Platform/FileProvider/HostManager.h"
#include "Platform/FileProvider/HostNameCodec.h"
#include "Platform/FileProvider/HostTree.h"
#include "Platform/FileProvider/HostWorkingSet.h"
#include "Platform/FileProvider/ItemTemplate.h"
#include "Platform/Log/Log.h"

#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::fileprovider {

namespace fs = std::filesystem;
using Inode = HostTree::Inode;
using Entry = HostTree::Entry;

namespace {

constexpr double attributeTimeout = 1.0;  // seconds the kernel may trust an answer

// The file manager's trash folders belong to local disks, not to the Drive.
bool isTrashName(std::string_view name) { return name == ".Trash" || name.starts_with(".Trash-"); }

bool allows(const Entry& entry, std::uint32_t flags) {
    return entry.pending() || entry.item->capabilities().contains(flags);
}

struct timespec timeOf(const std::optional<Item::Date>& date) {
    struct timespec time{};
    if (!date) return time;
    const auto since = date->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    time.tv_sec = static_cast<time_t>(seconds.count());
    time.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return time;
}

// Unmounts without the session's help, so its threads see the device close.
void detachMount(const fs::path& mountpoint) {
    if (geteuid() == 0) {
        ::umount2(mountpoint.c_str(), MNT_DETACH);
        return;
    }
    const char* arguments[] = {"fusermount3", "-u", "-q", "-z", mountpoint.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "fusermount3", nullptr, nullptr, const_cast<char* const*>(arguments), environ) == 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
}

}  // namespace

// One open file: a read-only view of stored contents, or a staging file being written.
struct FileHandle {
    std::mutex mutex;
    Inode inode = 0;
    int descriptor = -1;
    bool writable = false;
    bool created = false;  // a new file, not yet handed to the extension
    bool dirty = false;
    fs::path staging;
    ItemVersion baseVersion;
    ItemPointer committed;  // the item the staging file last became
};

struct FolderHandle {
    std::vector<std::pair<std::string, struct stat>> entries;
};

struct FuseFileSystem::State {
    Options options;
    HostContentStore store;
    std::shared_ptr<HostManager> manager;
    std::shared_ptr<ReplicatedExtension> extension;
    std::unique_ptr<HostExtensionCalls> calls;
    std::unique_ptr<HostTree> tree;
    std::unique_ptr<HostWorkingSet> workingSet;

    std::mutex mutex;  // guards the two maps below
    std::map<Inode, fs::path> liveStaging;      // files being written: their size is the staging file's
    std::map<Inode, ItemVersion> servedVersion;  // contents the kernel may still cache

    struct fuse_session* session = nullptr;
    struct fuse_loop_config* loopConfig = nullptr;
    std::thread loop;
    std::mutex loopMutex;
    std::condition_variable loopEnded;
    bool loopDone = false;

    explicit State(Options opts) : options(std::move(opts)), store(options.dataFolder / "Contents") {}

    // --- the model ---------------------------------------------------------

    struct stat attributes(const Entry& entry) {
        struct stat attributes{};
        attributes.st_ino = entry.inode;
        attributes.st_uid = getuid();
        attributes.st_gid = getgid();
        const bool reading = allows(entry, ItemCapabilities::allowsReading);
        const bool writing = allows(entry, ItemCapabilities::allowsWriting);
        if (entry.isFolder) {
            attributes.st_mode = S_IFDIR | 0111 | (reading ? 0444 : 0) | (writing ? 0200 : 0);
            attributes.st_nlink = 2;
        } else {
            attributes.st_mode = S_IFREG | (reading ? 0444 : 0) | (writing ? 0200 : 0);
            attributes.st_nlink = 1;
            attributes.st_size = entry.item ? entry.item->documentSize().value_or(0) : 0;
            std::lock_guard lock(mutex);
            if (auto live = liveStaging.find(entry.inode); live != liveStaging.end()) {
                struct stat staged{};
                if (::stat(live->second.c_str(), &staged) == 0) attributes.st_size = staged.st_size;
            }
        }
        attributes.st_blksize = 4096;
        attributes.st_blocks = (attributes.st_size + 511) / 512;
        if (entry.item) {
            const auto modified = entry.item->contentModificationDate();
            attributes.st_mtim = timeOf(modified ? modified : entry.item->creationDate());
            attributes.st_ctim = attributes.st_mtim;
            attributes.st_atim = attributes.st_mtim;
        }
        return attributes;
    }

    fuse_entry_param entryParam(const Entry& entry) {
        fuse_entry_param param{};
        param.ino = entry.inode;
        param.generation = 1;
        param.attr = attributes(entry);
        param.attr_timeout = attributeTimeout;
        param.entry_timeout = attributeTimeout;
        return param;
    }

    // Lists a folder through its enumerator the first time it is used.
    int ensureListed(const Entry& folder) {
        if (!folder.isFolder) return ENOTDIR;
        if (folder.listed) return 0;
        if (!allows(folder, ItemCapabilities::allowsReading)) return EACCES;
        auto listing = calls->enumerateAll(folder.identifier);
        if (listing.error) return listing.error;
        tree->setListing(folder.inode, listing.items);
        return 0;
    }

    int listedFolder(Inode inode, Entry& folder) {
        auto found = tree->entry(inode);
        if (!found || !found->attached) return ENOENT;
        folder = *found;
        return ensureListed(folder);
    }

    // A new child `name` may be made in `parent`: errno otherwise.
    int newChildAllowed(Inode parent, const char* name, Entry& folder) {
        if (isTrashName(name)) return EPERM;
        if (int error = listedFolder(parent, folder)) return error;
        if (folder.pending() || !allows(folder, ItemCapabilities::allowsWriting)) return EACCES;
        if (tree->child(parent, name)) return EEXIST;
        return 0;
    }

    // The stored contents of a file, fetched first when missing.
    int contents(const Entry& entry, fs::path& path) {
        const auto version = entry.item->itemVersion();
        if (auto stored = store.contents(entry.identifier, version.contentVersion)) {
            path = *stored;
            return 0;
        }
        auto fetched = calls->fetchContents(entry.identifier, version);
        if (fetched.error) return fetched.error;
        try {
            // The fetched item names the version the file holds.
            const auto& item = fetched.item ? fetched.item : entry.item;
            path = store.adopt(entry.identifier, item->itemVersion().contentVersion, fetched.contents);
        } catch (const std::exception& error) {
            platform::log::logger("drive")->error("contents not stored: {}", error.what());
            return EIO;
        }
        return 0;
    }

    // Hands a written file to the extension: a creation or a change of contents.
    int commit(FileHandle& handle) {
        auto entry = tree->entry(handle.inode);
        if (!entry) return ENOENT;
        HostExtensionCalls::Changed changed;
        if (handle.created) {
            auto parent = tree->entry(entry->parent);
            if (!parent || parent->pending()) return ENOENT;
            auto itemTemplate = std::make_shared<ItemTemplate>();
            itemTemplate->parent = parent->identifier;
            itemTemplate->name = HostNameCodec::decode(entry->localName);
            itemTemplate->type = ContentType::data();
            changed = calls->createItem(itemTemplate, handle.staging);
        } else {
            auto itemTemplate = std::make_shared<ItemTemplate>();
            itemTemplate->identifier = entry->identifier;
            itemTemplate->parent = entry->item->parentItemIdentifier();
            itemTemplate->name = entry->item->filename();
            itemTemplate->version = entry->item->itemVersion();
            changed = calls->modifyItem(itemTemplate, handle.baseVersion, ItemFields{ItemFields::contents},
                                        handle.staging);
        }
        if (changed.error) return changed.error;
        if (!changed.item) return EIO;
        tree->bind(handle.inode, changed.item);
        handle.created = false;
        handle.dirty = false;
        handle.baseVersion = changed.item->itemVersion();
        // A conflict: the service kept its own contents, which must be fetched again.
        handle.committed = changed.shouldFetchContent ? nullptr : changed.item;
        return 0;
    }

    int newStaging(FileHandle& handle) {
        try {
            handle.staging = store.newStagingFile();
        } catch (const std::exception&) {
            return EIO;
        }
        handle.descriptor = ::open(handle.staging.c_str(), O_RDWR | O_CLOEXEC);
        return handle.descriptor < 0 ? errno : 0;
    }

    void trackStaging(const FileHandle& handle) {
        std::lock_guard lock(mutex);
        liveStaging[handle.inode] = handle.staging;
    }

    void finish(FileHandle& handle) {
        if (handle.writable) {
            {
                std::lock_guard lock(mutex);
                auto live = liveStaging.find(handle.inode);
                if (live != liveStaging.end() && live->second == handle.staging) liveStaging.erase(live);
            }
            if (handle.created) tree->detach(handle.inode);  // never reached the service
            if (handle.committed && !handle.dirty) {
                try {
                    store.keep(handle.committed->itemIdentifier(), handle.committed->itemVersion().contentVersion,
                               handle.staging);
                } catch (const std::exception&) {
                    // Only a cache: the next open fetches the contents.
                }
            }
            std::error_code ignored;
            fs::remove(handle.staging, ignored);
        }
        if (handle.descriptor >= 0) ::close(handle.descriptor);
    }

    void applyChanges(const HostExtensionCalls::Changes& changes) {
        for (const auto& identifier : changes.deleted) {
            tree->remove(identifier);
            store.forget(identifier);
        }
        for (const auto& item : changes.updated) tree->apply(item);
    }
};

// --- the operation table --------------------------------------------------

struct FuseFileSystem::Operations {
    static State& state(fuse_req_t request) { return *static_cast<State*>(fuse_req_userdata(request)); }
    static FileHandle& file(struct fuse_file_info* info) { return *reinterpret_cast<FileHandle*>(info->fh); }

    static void init(void*, struct fuse_conn_info* connection) {
        if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
        if (connection->capable & FUSE_CAP_SPLICE_WRITE) connection->want |= FUSE_CAP_SPLICE_WRITE;
        if (connection->capable & FUSE_CAP_SPLICE_MOVE) connection->want |= FUSE_CAP_SPLICE_MOVE;
        connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;  // every write must reach the staging file
    }

    static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
        auto& s = state(request);
        if (isTrashName(name)) return void(fuse_reply_err(request, ENOENT));
        Entry folder;
        if (int error = s.listedFolder(parent, folder)) return void(fuse_reply_err(request, error));
        auto child = s.tree->child(parent, name);
        if (!child) return void(fuse_reply_err(request, ENOENT));
        auto param = s.entryParam(*child);
        fuse_reply_entry(request, &param);
    }

    static void getattr(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info*) {
        auto& s = state(request);
        auto entry = s.tree->entry(inode);
        if (!entry) return void(fuse_reply_err(request, ENOENT));
        auto attributes = s.attributes(*entry);
        fuse_reply_attr(request, &attributes, attributeTimeout);
    }

    static void setattr(fuse_req_t request, fuse_ino_t inode, struct stat* wanted, int toSet,
                        struct fuse_file_info* info) {
        auto& s = state(request);
        auto entry = s.tree->entry(inode);
        if (!entry) return void(fuse_reply_err(request, ENOENT));
        if (toSet & FUSE_SET_ATTR_SIZE) {
            if (entry->isFolder) return void(fuse_reply_err(request, EISDIR));
            if (int error = info ? truncateOpen(file(info), wanted->st_size) : truncateClosed(s, *entry, wanted->st_size))
                return void(fuse_reply_err(request, error));
            entry = s.tree->entry(inode);
        }
        // Modes, owners and times are the service's: other changes are accepted and not kept.
        auto attributes = s.attributes(*entry);
        fuse_reply_attr(request, &attributes, attributeTimeout);
    }

    static int truncateOpen(FileHandle& handle, off_t size) {
        std::lock_guard lock(handle.mutex);
        if (!handle.writable) return EBADF;
        if (::ftruncate(handle.descriptor, size) != 0) return errno;
        handle.dirty = true;
        return 0;
    }

    // truncate(2) on a path: a whole change of contents at once.
    static int truncateClosed(State& s, const Entry& entry, off_t size) {
        if (entry.pending()) return EBUSY;
        if (!allows(entry, ItemCapabilities::allowsWriting)) return EACCES;
        FileHandle handle;
        handle.inode = entry.inode;
        handle.writable = true;
        handle.baseVersion = entry.item->itemVersion();
        int error = startWriting(s, handle, entry, size > 0);
        if (!error && ::ftruncate(handle.descriptor, size) != 0) error = errno;
        if (!error) error = s.commit(handle);
        s.finish(handle);
        return error;
    }

    // A staging file holding the current contents (or nothing).
    static int startWriting(State& s, FileHandle& handle, const Entry& entry, bool keepContents) {
        fs::path current;
        if (keepContents && entry.item->documentSize().value_or(0) > 0)
            if (int error = s.contents(entry, current)) return error;
        if (int error = s.newStaging(handle)) return error;
        if (!current.empty()) {
            std::error_code error;
            fs::copy_file(current, handle.staging, fs::copy_options::overwrite_existing, error);
            if (error) return EIO;
        }
        s.trackStaging(handle);
        return 0;
    }

    static void opendir(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* info) {
        auto& s = state(request);
        Entry folder;
        if (int error = s.listedFolder(inode, folder)) return void(fuse_reply_err(request, error));
        auto handle = std::make_unique<FolderHandle>();
        struct stat self{};
        self.st_ino = inode;
        self.st_mode = S_IFDIR;
        struct stat up = self;
        up.st_ino = folder.parent;
        handle->entries = {{".", self}, {"..", up}};
        for (const auto& child : s.tree->children(inode)) handle->entries.emplace_back(child.localName, s.attributes(child));
        info->fh = reinterpret_cast<std::uint64_t>(handle.release());
        fuse_reply_open(request, info);
    }

    static void readdir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
        auto& handle = *reinterpret_cast<FolderHandle*>(info->fh);
        std::vector<char> buffer(size);
        size_t used = 0;
        for (auto index = static_cast<size_t>(offset); index < handle.entries.size(); ++index) {
            const auto& [name, attributes] = handle.entries[index];
            const auto length = fuse_add_direntry(request, buffer.data() + used, size - used, name.c_str(),
                                                  &attributes, static_cast<off_t>(index + 1));
            if (used + length > size) break;
            used += length;
        }
        fuse_reply_buf(request, buffer.data(), used);
    }

    static void releasedir(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
        delete reinterpret_cast<FolderHandle*>(info->fh);
        fuse_reply_err(request, 0);
    }

    static void open(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* info) {
        auto& s = state(request);
        auto entry = s.tree->entry(inode);
        if (!entry || !entry->attached) return void(fuse_reply_err(request, ENOENT));
        if (entry->isFolder) return void(fuse_reply_err(request, EISDIR));
        if (entry->pending()) return void(fuse_reply_err(request, EBUSY));  // still being created
        const bool truncating = info->flags & O_TRUNC;
        const bool writing = (info->flags & O_ACCMODE) != O_RDONLY || truncating;
        if (!allows(*entry, writing ? ItemCapabilities::allowsWriting : ItemCapabilities::allowsReading))
            return void(fuse_reply_err(request, EACCES));
        auto handle = std::make_unique<FileHandle>();
        handle->inode = inode;
        handle->writable = writing;
        handle->baseVersion = entry->item->itemVersion();
        if (writing) {
            if (int error = startWriting(s, *handle, *entry, !truncating)) {
                s.finish(*handle);
                return void(fuse_reply_err(request, error));
            }
            handle->dirty = truncating;
        } else {
            fs::path path;
            if (int error = s.contents(*entry, path)) return void(fuse_reply_err(request, error));
            handle->descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (handle->descriptor < 0) return void(fuse_reply_err(request, errno));
            std::lock_guard lock(s.mutex);
            auto& served = s.servedVersion[inode];
            info->keep_cache = served == handle->baseVersion;  // unchanged contents: the kernel's cache holds
            served = handle->baseVersion;
        }
        info->fh = reinterpret_cast<std::uint64_t>(handle.release());
        fuse_reply_open(request, info);
    }

    static void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t, struct fuse_file_info* info) {
        auto& s = state(request);
        Entry folder;
        if (int error = s.newChildAllowed(parent, name, folder)) return void(fuse_reply_err(request, error));
        auto handle = std::make_unique<FileHandle>();
        handle->writable = true;
        handle->created = true;
        handle->dirty = true;
        if (int error = s.newStaging(*handle)) {
            s.finish(*handle);
            return void(fuse_reply_err(request, error));
        }
        handle->inode = s.tree->addPending(parent, name);
        s.trackStaging(*handle);
        auto param = s.entryParam(*s.tree->entry(handle->inode));
        info->fh = reinterpret_cast<std::uint64_t>(handle.release());
        fuse_reply_create(request, &param, info);
    }

    static void read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
        auto& handle = file(info);
        struct fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
        buffer.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        buffer.buf[0].fd = handle.descriptor;
        buffer.buf[0].pos = offset;
        fuse_reply_data(request, &buffer, FUSE_BUF_SPLICE_MOVE);
    }

    static void write(fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t offset,
                      struct fuse_file_info* info) {
        auto& handle = file(info);
        std::lock_guard lock(handle.mutex);
        if (!handle.writable) return void(fuse_reply_err(request, EBADF));
        const auto written = ::pwrite(handle.descriptor, bytes, size, offset);
        if (written < 0) return void(fuse_reply_err(request, errno));
        handle.dirty = true;
        fuse_reply_write(request, static_cast<size_t>(written));
    }

    // close(2): the written file goes to the service now, so its error reaches the program.
    static void flush(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
        auto& handle = file(info);
        std::lock_guard lock(handle.mutex);
        fuse_reply_err(request, handle.dirty ? state(request).commit(handle) : 0);
    }

    static void fsync(fuse_req_t request, fuse_ino_t inode, int, struct fuse_file_info* info) {
        flush(request, inode, info);
    }

    static void release(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
        auto& s = state(request);
        std::unique_ptr<FileHandle> handle(&file(info));
        {
            std::lock_guard lock(handle->mutex);
            if (handle->dirty) s.commit(*handle);  // no flush came (or it failed): one more try
            s.finish(*handle);
        }
        fuse_reply_err(request, 0);
    }

    static void mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t) {
        auto& s = state(request);
        Entry folder;
        if (int error = s.newChildAllowed(parent, name, folder)) return void(fuse_reply_err(request, error));
        auto itemTemplate = std::make_shared<ItemTemplate>();
        itemTemplate->parent = folder.identifier;
        itemTemplate->name = HostNameCodec::decode(name);
        itemTemplate->type = ContentType::folder();
        auto created = s.calls->createItem(itemTemplate, std::nullopt);
        if (created.error) return void(fuse_reply_err(request, created.error));
        auto inode = created.item ? s.tree->apply(created.item) : std::nullopt;
        if (!inode) return void(fuse_reply_err(request, EIO));
        s.tree->setListing(*inode, {});  // a new folder is empty
        auto param = s.entryParam(*s.tree->entry(*inode));
        fuse_reply_entry(request, &param);
    }

    static int remove(State& s, fuse_ino_t parent, const char* name, bool folder) {
        Entry container;
        if (int error = s.listedFolder(parent, container)) return error;
        auto child = s.tree->child(parent, name);
        if (!child) return ENOENT;
        if (child->isFolder != folder) return folder ? ENOTDIR : EISDIR;
        if (child->pending()) return EBUSY;
        if (!allows(*child, ItemCapabilities::allowsDeleting)) return EPERM;
        if (folder) {
            if (int error = s.ensureListed(*child)) return error;
            if (!s.tree->children(child->inode).empty()) return ENOTEMPTY;
        }
        if (int error = s.calls->deleteItem(child->identifier, child->item->itemVersion())) return error;
        s.tree->remove(child->identifier);
        s.store.forget(child->identifier);
        return 0;
    }

    static void unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
        fuse_reply_err(request, remove(state(request), parent, name, false));
    }

    static void rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
        fuse_reply_err(request, remove(state(request), parent, name, true));
    }

    static int move(State& s, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
                    unsigned int flags) {
        if (flags & RENAME_EXCHANGE) return EINVAL;
        if (isTrashName(newName)) return EPERM;
        Entry from, to;
        if (int error = s.listedFolder(parent, from)) return error;
        if (int error = s.listedFolder(newParent, to)) return error;
        auto source = s.tree->child(parent, name);
        if (!source) return ENOENT;
        if (source->pending() || to.pending()) return EBUSY;
        const bool renamed = std::string_view(name) != newName;
        const bool moved = parent != newParent;
        if (!renamed && !moved) return 0;
        if (renamed && !allows(*source, ItemCapabilities::allowsRenaming)) return EPERM;
        if (moved && (!allows(*source, ItemCapabilities::allowsReparenting) ||
                      !allows(to, ItemCapabilities::allowsWriting)))
            return EPERM;
        if (auto target = s.tree->child(newParent, newName)) {
            if (flags & RENAME_NOREPLACE) return EEXIST;
            if (target->isFolder != source->isFolder) return target->isFolder ? EISDIR : ENOTDIR;
            if (int error = remove(s, newParent, newName, target->isFolder)) return error;
        }
        auto itemTemplate = std::make_shared<ItemTemplate>();
        itemTemplate->identifier = source->identifier;
        itemTemplate->parent = to.identifier;
        itemTemplate->name = HostNameCodec::decode(newName);
        itemTemplate->type = source->item->contentType();
        itemTemplate->version = source->item->itemVersion();
        ItemFields fields;
        if (renamed || HostNameCodec::decode(newName) != source->item->filename()) fields.rawValue |= ItemFields::filename;
        if (moved) fields.rawValue |= ItemFields::parentItemIdentifier;
        auto changed = s.calls->modifyItem(itemTemplate, source->item->itemVersion(), fields, std::nullopt);
        if (changed.error) return changed.error;
        if (!changed.item) return EIO;
        s.tree->bind(source->inode, changed.item);
        return 0;
    }

    static void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                       const char* newName, unsigned int flags) {
        fuse_reply_err(request, move(state(request), parent, name, newParent, newName, flags));
    }

    static void statfs(fuse_req_t request, fuse_ino_t) {
        // The service tells no free space here; a large figure lets programs try, and quota errors say the rest.
        struct statvfs info{};
        info.f_bsize = 4096;
        info.f_frsize = 4096;
        info.f_blocks = info.f_bfree = info.f_bavail = 1ULL << 32;
        info.f_files = info.f_ffree = info.f_favail = 1ULL << 32;
        info.f_namemax = HostNameCodec::maximumNameBytes;
        fuse_reply_statfs(request, &info);
    }

    static fuse_lowlevel_ops table() {
        fuse_lowlevel_ops ops{};
        ops.init = init;
        ops.lookup = lookup;
        ops.getattr = getattr;
        ops.setattr = setattr;
        ops.opendir = opendir;
        ops.readdir = readdir;
        ops.releasedir = releasedir;
        ops.open = open;
        ops.create = create;
        ops.read = read;
        ops.write = write;
        ops.flush = flush;
        ops.fsync = fsync;
        ops.release = release;
        ops.mkdir = mkdir;
        ops.unlink = unlink;
        ops.rmdir = rmdir;
        ops.rename = rename;
        ops.statfs = statfs;
        return ops;
    }
};

FuseFileSystem::FuseFileSystem(Options options, const ExtensionFactory& makeExtension)
    : state_(std::make_unique<State>(std::move(options))) {
    auto& s = *state_;
    s.manager = std::make_shared<HostManager>(s.store.incomingFolder());
    s.extension = makeExtension([manager = s.manager](std::string_view) -> std::shared_ptr<Manager> { return manager; });
    s.calls = std::make_unique<HostExtensionCalls>(*s.extension, s.options.serviceTimeout);
    auto root = s.calls->item(ItemIdentifier(rootContainerItemIdentifier));
    if (!root.item) throw FuseMountError("the extension gave no root item");
    s.tree = std::make_unique<HostTree>(root.item);

    static const auto ops = Operations::table();
    const std::string fsname = "fsname=" + s.options.fileSystemName;
    const char* arguments[] = {"vennacor", "-o", fsname.c_str(), "-o", "subtype=vennacor"};
    struct fuse_args args = FUSE_ARGS_INIT(5, const_cast<char**>(arguments));
    s.session = fuse_session_new(&args, &ops, sizeof ops, &s);
    fuse_opt_free_args(&args);
    if (!s.session) throw FuseMountError("the FUSE session could not be created");
    if (fuse_session_mount(s.session, s.options.mountpoint.c_str()) != 0) {
        fuse_session_destroy(s.session);
        s.session = nullptr;
        throw FuseMountError("mounting " + s.options.mountpoint.string() + " failed");
    }
    s.loopConfig = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(s.loopConfig, 16);
    s.loop = std::thread([&s] {
        fuse_session_loop_mt(s.session, s.loopConfig);
        std::lock_guard lock(s.loopMutex);
        s.loopDone = true;
        s.loopEnded.notify_all();
    });
    s.workingSet = std::make_unique<HostWorkingSet>(*s.extension, *s.calls, s.options.dataFolder / "working-set-anchor",
                                                    s.options.workingSetInterval,
                                                    [&s](const auto& changes) { s.applyChanges(changes); });
    s.manager->setWorkingSetSignal([&s] { s.workingSet->signal(); });
}

FuseFileSystem::~FuseFileSystem() {
    auto& s = *state_;
    s.manager->setWorkingSetSignal(nullptr);
    s.workingSet.reset();
    fuse_session_exit(s.session);
    detachMount(s.options.mountpoint);
    {
        std::unique_lock lock(s.loopMutex);
        if (!s.loopEnded.wait_for(lock, std::chrono::seconds(10), [&] { return s.loopDone; }))
            platform::log::logger("drive")->warn("the FUSE loop is still held by open files of {}",
                                                 s.options.mountpoint.string());
    }
    s.loop.join();
    fuse_session_unmount(s.session);
    fuse_session_destroy(s.session);
    fuse_loop_cfg_destroy(s.loopConfig);
    s.tree.reset();
    s.calls.reset();
    s.extension.reset();
}

const fs::path& FuseFileSystem::mountpoint() const { return state_->options.mountpoint; }

void FuseFileSystem::signalWorkingSet() {
    if (state_->workingSet) state_->workingSet->signal();
}

std::uint64_t FuseFileSystem::completedWorkingSetRuns() const {
    return state_->workingSet ? state_->workingSet->completedRuns() : 0;
}

}  // namespace platform::fileprovider
