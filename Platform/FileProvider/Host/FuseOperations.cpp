#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "Platform/FileProvider/Host/FuseOperations.h"

#include "Platform/FileProvider/Host/HostListing.h"
#include "Platform/FileProvider/Host/HostModel.h"
#include "Platform/FileProvider/Host/HostNameCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fuse_lowlevel.h>
#include <memory>
#include <optional>
#include <sys/statvfs.h>
#include <vector>

namespace platform::fileprovider {

namespace {

using Entry = HostTree::Entry;

// Seconds the kernel may keep an entry or its attributes: the tree drops at once what a change makes stale, so
// this only needs to outlast a walk of a large folder.
constexpr double cacheTimeout = 60.0;

// A folder opened for reading: "." and "..", then the entries of its listing.
struct FolderHandle {
    fuse_ino_t self = 0;
    fuse_ino_t parent = 0;
    std::shared_ptr<HostListing> listing;
};

HostModel& model(fuse_req_t request) { return *static_cast<HostModel*>(fuse_req_userdata(request)); }
HostFileHandle& file(struct fuse_file_info* info) { return *reinterpret_cast<HostFileHandle*>(info->fh); }
FolderHandle& folder(struct fuse_file_info* info) { return *reinterpret_cast<FolderHandle*>(info->fh); }

fuse_entry_param entryParam(HostModel& m, const Entry& entry) {
    fuse_entry_param param{};
    param.ino = entry.inode;
    param.generation = 1;
    param.attr = m.attributes(entry);
    param.attr_timeout = cacheTimeout;
    param.entry_timeout = cacheTimeout;
    return param;
}

void replyAttributes(fuse_req_t request, HostModel& m, fuse_ino_t inode) {
    auto entry = m.tree->entry(inode);
    if (!entry) return void(fuse_reply_err(request, ENOENT));
    auto attributes = m.attributes(*entry);
    fuse_reply_attr(request, &attributes, cacheTimeout);
}

// statfs promises names of at most 255 bytes; the kernel lets FUSE pass longer ones.
bool tooLong(const char* name) { return std::strlen(name) > HostNameCodec::maximumNameBytes; }

void init(void*, struct fuse_conn_info* connection) {
    if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    if (connection->capable & FUSE_CAP_SPLICE_WRITE) connection->want |= FUSE_CAP_SPLICE_WRITE;
    if (connection->capable & FUSE_CAP_SPLICE_MOVE) connection->want |= FUSE_CAP_SPLICE_MOVE;
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;  // every write must reach the staging file, and its errors the program
    // Entries come with their attributes, so listing a folder long costs no request per entry.
    if (connection->capable & FUSE_CAP_READDIRPLUS) connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
}

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    auto& m = model(request);
    if (tooLong(name)) return void(fuse_reply_err(request, ENAMETOOLONG));
    if (HostModel::isTrashName(name)) return void(fuse_reply_err(request, ENOENT));
    Entry folder;
    if (int error = m.listedFolder(parent, folder)) return void(fuse_reply_err(request, error));
    auto child = m.tree->rememberChild(parent, name);
    if (!child) return void(fuse_reply_err(request, ENOENT));
    auto param = entryParam(m, *child);
    fuse_reply_entry(request, &param);
}

// The kernel's lookup counts fall here, so the tree can free what it no longer holds.
void forget(fuse_req_t request, fuse_ino_t inode, uint64_t count) {
    model(request).tree->forget(inode, count);
    fuse_reply_none(request);
}

void forgetMulti(fuse_req_t request, size_t count, struct fuse_forget_data* forgets) {
    auto& m = model(request);
    for (size_t index = 0; index < count; ++index) m.tree->forget(forgets[index].ino, forgets[index].nlookup);
    fuse_reply_none(request);
}

void getattr(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info*) {
    replyAttributes(request, model(request), inode);
}

void setattr(fuse_req_t request, fuse_ino_t inode, struct stat* wanted, int toSet, struct fuse_file_info* info) {
    auto& m = model(request);
    auto entry = m.tree->entry(inode);
    if (!entry) return void(fuse_reply_err(request, ENOENT));
    if (toSet & FUSE_SET_ATTR_SIZE) {
        if (entry->isFolder) return void(fuse_reply_err(request, EISDIR));
        if (int error = info ? m.truncateOpen(file(info), wanted->st_size) : m.truncateClosed(*entry, wanted->st_size))
            return void(fuse_reply_err(request, error));
    }
    // Modes, owners and times are the service's: other changes are accepted and not kept.
    replyAttributes(request, m, inode);
}

void opendir(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* info) {
    auto& m = model(request);
    auto handle = std::make_unique<FolderHandle>();
    Entry opened;
    if (int error = m.openFolder(inode, opened, handle->listing)) return void(fuse_reply_err(request, error));
    handle->self = inode;
    handle->parent = opened.parent;
    info->fh = reinterpret_cast<std::uint64_t>(handle.release());
    fuse_reply_open(request, info);
}

// The kernel's offset of an entry: 1 and 2 for the dots, then the listing's own index plus 3.
constexpr off_t dots = 2;

// Fills a reply of at most `size` bytes from `offset`: `add` writes one entry (the dots have no listing entry)
// and gives the bytes it takes, or none when it is left out. Replies as soon as it holds an entry, so the
// first entries of a folder still being listed reach the program at once; an empty reply ends the folder.
template <class Add>
void replyEntries(fuse_req_t request, FolderHandle& handle, size_t size, off_t offset, size_t smallest, Add add) {
    std::vector<char> buffer(size);
    size_t used = 0;
    bool full = false;
    const auto put = [&](const std::string& name, const HostListing::Listed* entry, off_t next) {
        const auto length = add(name, entry, buffer.data() + used, size - used, next);
        if (!length) return false;
        full = used + *length > size;
        if (!full) used += *length;
        return !full;
    };
    if (offset < 1) put(".", nullptr, 1);
    if (offset < 2 && !full) put("..", nullptr, 2);
    // Entries left out do not end the folder: the reply waits for one that is not.
    auto from = static_cast<size_t>(std::max(offset, dots) - dots);
    for (bool given = false; !given && !full;) {
        const auto slice = handle.listing->read(from, (size - used) / smallest + 1);
        if (slice.entries.empty()) {
            if (slice.error && used == 0) return void(fuse_reply_err(request, slice.error));
            break;
        }
        for (const auto& entry : slice.entries) {
            given |= put(entry.name, &entry, static_cast<off_t>(from) + dots + 1);
            if (full) break;
            ++from;
        }
    }
    fuse_reply_buf(request, buffer.data(), used);
}

struct stat direntAttributes(const FolderHandle& handle, const std::string& name, const HostListing::Listed* entry) {
    struct stat attributes {};
    attributes.st_ino = entry ? entry->inode : name == "." ? handle.self : handle.parent;
    attributes.st_mode = !entry || entry->isFolder ? S_IFDIR : S_IFREG;
    return attributes;
}

void readdir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
    auto& handle = folder(info);
    replyEntries(request, handle, size, offset, fuse_add_direntry(request, nullptr, 0, "x", nullptr, 0),
                 [&](const std::string& name, const HostListing::Listed* entry, char* buffer, size_t left,
                     off_t next) -> std::optional<size_t> {
                     const auto attributes = direntAttributes(handle, name, entry);
                     return fuse_add_direntry(request, buffer, left, name.c_str(), &attributes, next);
                 });
}

// Each entry given counts as a lookup of its node, which is taken as it stands now: an entry removed or renamed
// since it was listed is left out rather than handed to the kernel stale.
void readdirplus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, struct fuse_file_info* info) {
    auto& m = model(request);
    auto& handle = folder(info);
    replyEntries(request, handle, size, offset, fuse_add_direntry_plus(request, nullptr, 0, "x", nullptr, 0),
                 [&](const std::string& name, const HostListing::Listed* entry, char* buffer, size_t left,
                     off_t next) -> std::optional<size_t> {
                     fuse_entry_param param{};
                     if (!entry) {
                         param.attr = direntAttributes(handle, name, entry);
                         return fuse_add_direntry_plus(request, buffer, left, name.c_str(), &param, next);
                     }
                     const auto length = fuse_add_direntry_plus(request, nullptr, 0, name.c_str(), nullptr, 0);
                     if (length > left) return length;  // ends the reply: nothing remembered
                     auto child = m.tree->rememberChild(inode, name);
                     if (!child) return std::nullopt;
                     param = entryParam(m, *child);
                     return fuse_add_direntry_plus(request, buffer, left, name.c_str(), &param, next);
                 });
}

void releasedir(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
    delete &folder(info);
    fuse_reply_err(request, 0);
}

void open(fuse_req_t request, fuse_ino_t inode, struct fuse_file_info* info) {
    auto handle = std::make_unique<HostFileHandle>();
    HostModel::CacheUse cache;
    if (int error = model(request).openFile(inode, info->flags, *handle, cache))
        return void(fuse_reply_err(request, error));
    info->keep_cache = cache.keep;
    info->direct_io = cache.bypass;
    info->fh = reinterpret_cast<std::uint64_t>(handle.release());
    fuse_reply_open(request, info);
}

void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t, struct fuse_file_info* info) {
    if (tooLong(name)) return void(fuse_reply_err(request, ENAMETOOLONG));
    auto& m = model(request);
    auto handle = std::make_unique<HostFileHandle>();
    if (int error = m.createFile(parent, name, *handle)) return void(fuse_reply_err(request, error));
    auto param = entryParam(m, *m.tree->remember(handle->inode));
    info->fh = reinterpret_cast<std::uint64_t>(handle.release());
    fuse_reply_create(request, &param, info);
}

void read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, struct fuse_file_info* info) {
    auto& m = model(request);
    auto& handle = file(info);
    std::shared_ptr<HostDownload> download;  // held here: once the reply is sent, the kernel may release the handle
    int descriptor = -1;
    {
        std::lock_guard lock(handle.mutex);
        download = handle.download;
        descriptor = handle.descriptor.get();
        ++handle.readsUnderWay;
    }
    // Contents still landing: this range must be there (a short read would mean the end), and stay until sent.
    int error = download ? download->beginRead(static_cast<std::uint64_t>(offset) + size, m.calls->timeout()) : 0;
    if (error) {
        if (error == EIO) m.distrustPageCache(inode);
        fuse_reply_err(request, error);
    } else {
        struct fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
        buffer.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        buffer.buf[0].fd = descriptor;
        buffer.buf[0].pos = offset;
        fuse_reply_data(request, &buffer, FUSE_BUF_SPLICE_MOVE);
        if (download) download->endRead();
    }
    // Last: once the count drops, a release may close the descriptor and free the handle.
    std::lock_guard lock(handle.mutex);
    if (--handle.readsUnderWay == 0) handle.readEnded.notify_all();
}

void write(fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t offset, struct fuse_file_info* info) {
    auto& handle = file(info);
    std::lock_guard lock(handle.mutex);
    if (!handle.writable) return void(fuse_reply_err(request, EBADF));
    const auto written = model(request).writes.write(handle, bytes, size, offset);
    if (written < 0) return void(fuse_reply_err(request, static_cast<int>(-written)));
    fuse_reply_write(request, static_cast<size_t>(written));
}

// close(2): what the program wrote is saved here, durable, before it hears back; the service gets it later.
void flush(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
    auto& handle = file(info);
    std::lock_guard lock(handle.mutex);
    fuse_reply_err(request, handle.writable ? model(request).save(handle) : 0);
}

void fsync(fuse_req_t request, fuse_ino_t inode, int, struct fuse_file_info* info) { flush(request, inode, info); }

void release(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
    auto& m = model(request);
    std::unique_ptr<HostFileHandle> handle(&file(info));
    {
        std::unique_lock lock(handle->mutex);
        handle->readEnded.wait(lock, [&] { return handle->readsUnderWay == 0; });
        if (handle->writable) m.save(*handle);  // no flush came (or it failed): one more try
        m.finish(*handle);
    }
    fuse_reply_err(request, 0);
}

void mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t) {
    if (tooLong(name)) return void(fuse_reply_err(request, ENAMETOOLONG));
    auto& m = model(request);
    HostTree::Inode made = 0;
    if (int error = m.makeFolder(parent, name, made)) return void(fuse_reply_err(request, error));
    auto entry = m.tree->remember(made);
    if (!entry) return void(fuse_reply_err(request, EIO));  // deleted meanwhile
    auto param = entryParam(m, *entry);
    fuse_reply_entry(request, &param);
}

void unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
    fuse_reply_err(request, model(request).remove(parent, name, false));
}

void rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
    fuse_reply_err(request, model(request).remove(parent, name, true));
}

void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
            unsigned int flags) {
    if (tooLong(name) || tooLong(newName)) return void(fuse_reply_err(request, ENAMETOOLONG));
    fuse_reply_err(request, model(request).move(parent, name, newParent, newName, flags));
}

void statfs(fuse_req_t request, fuse_ino_t) {
    auto& m = model(request);
    const auto room = m.space.room(*m.extension);
    struct statvfs info {};
    info.f_bsize = 4096;
    info.f_frsize = 4096;
    info.f_blocks = room.total / info.f_frsize;
    info.f_bfree = info.f_bavail = room.free / info.f_frsize;
    info.f_files = info.f_ffree = info.f_favail = 1ULL << 32;  // no count of items: as many as the room holds
    info.f_namemax = HostNameCodec::maximumNameBytes;
    fuse_reply_statfs(request, &info);
}

fuse_lowlevel_ops makeTable() {
    fuse_lowlevel_ops ops{};
    ops.init = init;
    ops.lookup = lookup;
    ops.forget = forget;
    ops.forget_multi = forgetMulti;
    ops.getattr = getattr;
    ops.setattr = setattr;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.readdirplus = readdirplus;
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

}  // namespace

const fuse_lowlevel_ops& fuseOperations() {
    static const fuse_lowlevel_ops table = makeTable();
    return table;
}

}  // namespace platform::fileprovider
