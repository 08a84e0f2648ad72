#include "Platform/FileProvider/HostModel.h"

#include "Platform/FileProvider/HostNameCodec.h"
#include "Platform/FileProvider/ItemTemplate.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <fcntl.h>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

struct timespec timeOf(const std::optional<Item::Date>& date) {
    struct timespec time {};
    if (!date) return time;
    const auto since = date->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    time.tv_sec = static_cast<time_t>(seconds.count());
    time.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return time;
}

}  // namespace

HostModel::HostModel(const fs::path& dataFolder, const fs::path& mountpoint)
    : store(dataFolder / "Contents"), unsent(dataFolder / "Unsent", mountpoint) {
    downloads.onStartedOver = [this](const ItemIdentifier& identifier) {
        if (const auto inode = tree ? tree->inodeOf(identifier) : std::nullopt) distrustPageCache(*inode);
    };
}

bool HostModel::isTrashName(std::string_view name) { return name == ".Trash" || name.starts_with(".Trash-"); }

bool HostModel::allows(const Entry& entry, std::uint32_t flags) {
    return entry.pending() || entry.item->capabilities().contains(flags);
}

// --- reading the tree -------------------------------------------------------

struct stat HostModel::attributes(const Entry& entry) {
    struct stat attributes {};
    attributes.st_ino = entry.inode;
    attributes.st_uid = owner_;
    attributes.st_gid = group_;
    const bool reading = allows(entry, ItemCapabilities::allowsReading);
    const bool writing = allows(entry, ItemCapabilities::allowsWriting);
    if (entry.isFolder) {
        attributes.st_mode = S_IFDIR | 0111 | (reading ? 0444 : 0) | (writing ? 0200 : 0);
        attributes.st_nlink = 2;
    } else {
        attributes.st_mode = S_IFREG | (reading ? 0444 : 0) | (writing ? 0200 : 0);
        attributes.st_nlink = 1;
        attributes.st_size = entry.item ? entry.item->documentSize().value_or(0) : 0;
        if (const auto staged = writes.stagedSize(entry.inode)) attributes.st_size = *staged;
    }
    attributes.st_blksize = 4096;
    attributes.st_blocks = (attributes.st_size + 511) / 512;
    std::optional<Item::Date> date;
    if (entry.item)
        date =
            entry.item->contentModificationDate() ? entry.item->contentModificationDate() : entry.item->creationDate();
    attributes.st_mtim = timeOf(date.value_or(started_));
    attributes.st_ctim = attributes.st_mtim;
    attributes.st_atim = attributes.st_mtim;
    return attributes;
}

int HostModel::ensureListed(const Entry& folder) {
    if (!folder.isFolder) return ENOTDIR;
    if (folder.listed) return 0;
    if (!allows(folder, ItemCapabilities::allowsReading)) return EACCES;
    auto listing = listingOf(folder);
    return listing ? listing->complete() : 0;
}

int HostModel::openFolder(Inode inode, Entry& folder, std::shared_ptr<HostListing>& listing) {
    auto found = tree->entry(inode);
    if (!found || !found->attached) return ENOENT;
    folder = *found;
    if (!folder.isFolder) return ENOTDIR;
    if (!folder.listed) {
        if (!allows(folder, ItemCapabilities::allowsReading)) return EACCES;
        listing = listingOf(folder);
        if (listing) return listing->started();
    }
    listing = std::make_shared<HostListing>(tree->children(inode));
    return 0;
}

std::shared_ptr<HostListing> HostModel::listingOf(const Entry& folder) {
    std::lock_guard lock(listingsMutex_);
    std::erase_if(listings_, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = listings_.find(folder.inode); found != listings_.end())
        if (auto listing = found->second.lock(); listing && !listing->ended()) return listing;
    if (auto now = tree->entry(folder.inode); now && now->listed) return nullptr;
    auto listing = std::make_shared<HostListing>(*tree, *calls, folder);
    listings_[folder.inode] = listing;
    return listing;
}

void HostModel::endListings() {
    std::lock_guard lock(listingsMutex_);
    for (const auto& [inode, weak] : listings_)
        if (auto listing = weak.lock()) listing->close();
    listings_.clear();
}

int HostModel::listedFolder(Inode inode, Entry& folder) {
    auto found = tree->entry(inode);
    if (!found || !found->attached) return ENOENT;
    folder = *found;
    return ensureListed(folder);
}

int HostModel::newChildAllowed(Inode parent, const char* name, Entry& folder) {
    if (isTrashName(name)) return EPERM;
    if (int error = listedFolder(parent, folder)) return error;
    if (folder.pending() || !allows(folder, ItemCapabilities::allowsWriting)) return EACCES;
    if (tree->child(parent, name)) return EEXIST;
    return 0;
}

int HostModel::contents(const Entry& entry, fs::path& path) {
    const auto version = entry.item->itemVersion();
    HostDownloads::Opened opened;
    if (int error = downloads.open(store, *calls, entry.identifier, version, opened)) return error;
    if (opened.download) {
        const int error = opened.download->waitEnded(calls->timeout());
        opened.download->removeReader();
        if (error) return error;
    }
    auto stored = store.contents(entry.identifier, version.contentVersion);
    if (!stored) return EIO;  // forgotten meanwhile
    path = *stored;
    return 0;
}

// --- files --------------------------------------------------------------------

int HostModel::openFile(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache) {
    const int error = openHandle(inode, flags, handle, cache);
    if (!error) holdOpen(handle);
    return error;
}

int HostModel::openHandle(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache) {
    auto entry = tree->entry(inode);
    if (!entry || !entry->attached) return ENOENT;
    if (entry->isFolder) return EISDIR;
    if (entry->pending()) return EBUSY;  // still being created
    const bool truncating = flags & O_TRUNC;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY || truncating;
    if (!allows(*entry, writing ? ItemCapabilities::allowsWriting : ItemCapabilities::allowsReading)) return EACCES;
    handle.inode = inode;
    handle.writable = writing;
    handle.baseVersion = entry->item->itemVersion();
    if (writing) {
        if (int error = startWriting(handle, *entry, !truncating)) {
            finish(handle);
            return error;
        }
        handle.dirty = truncating;
        return 0;
    }
    HostDownloads::Opened opened;
    if (int error = downloads.open(store, *calls, entry->identifier, handle.baseVersion, opened)) return error;
    handle.descriptor = std::move(opened.descriptor);
    handle.download = std::move(opened.download);
    const auto size = entry->item->documentSize();
    const bool landing =
        handle.download && (!size || handle.download->landedBytes() < static_cast<std::uint64_t>(*size));
    cache = usePageCache(handle, landing);
    return 0;
}

HostModel::CacheUse HostModel::usePageCache(HostFileHandle& handle, bool landing) {
    const auto& version = handle.baseVersion.contentVersion;
    std::lock_guard lock(mutex_);
    auto& cache = pageCache_[handle.inode];
    if (cache.readers > 0 && cache.contentVersion != version) return {false, true};
    // Unchanged contents: the cache holds. Not while they land: pages of an earlier download
    // may be of another object (the stored one may have changed since), and a program opening
    // the file beside this one could read them before this open drops them; each open drops them.
    const bool keep = cache.trusted && cache.contentVersion == version && !landing;
    cache = {version, true, cache.readers + 1};
    handle.readsPageCache = true;
    return {keep, false};
}

void HostModel::distrustPageCache(Inode inode) {
    std::lock_guard lock(mutex_);
    if (auto found = pageCache_.find(inode); found != pageCache_.end()) found->second.trusted = false;
}

bool HostModel::outdatesPageCache(Inode inode, const Data& contentVersion) {
    std::lock_guard lock(mutex_);
    auto found = pageCache_.find(inode);
    // Pages still read by the older version's handles stay theirs; the next open drops them.
    if (found == pageCache_.end() || found->second.contentVersion == contentVersion || found->second.readers > 0)
        return false;
    pageCache_.erase(found);
    return true;
}

int HostModel::createFile(Inode parent, const char* name, HostFileHandle& handle) {
    Entry folder;
    if (int error = newChildAllowed(parent, name, folder)) return error;
    handle.writable = true;
    handle.created = true;
    handle.dirty = true;
    handle.inode = tree->addPending(parent, name);
    if (int error = writes.stage(handle)) {
        finish(handle);
        return error;
    }
    holdOpen(handle);
    return 0;
}

int HostModel::commit(HostFileHandle& handle) { return writes.commit(handle); }

void HostModel::holdOpen(HostFileHandle& handle) {
    std::lock_guard lock(mutex_);
    openHandles_.insert(&handle);
}

void HostModel::finish(HostFileHandle& handle) {
    {
        std::lock_guard lock(mutex_);
        openHandles_.erase(&handle);
        if (handle.readsPageCache) --pageCache_[handle.inode].readers;
        handle.readsPageCache = false;
    }
    if (handle.writable) writes.finish(handle);
    handle.descriptor.reset();
    if (handle.download) handle.download->removeReader();
    handle.download.reset();
}

void HostModel::stopping() {
    writes.stopping();
    space.stop();
    // Each handle locked before the list is let go, so none is freed meanwhile; a busy one keeps itself.
    std::vector<std::pair<HostFileHandle*, std::unique_lock<std::mutex>>> held;
    {
        std::lock_guard lock(mutex_);
        for (auto* handle : openHandles_)
            if (std::unique_lock one(handle->mutex, std::try_to_lock); one) held.emplace_back(handle, std::move(one));
    }
    bool kept = false;
    for (auto& [handle, one] : held)
        if (handle->writable && handle->dirty && handle->keptAs.empty()) kept |= writes.keepOpen(*handle);
    if (kept) unsent.sync();
}

std::size_t HostModel::openFiles() {
    std::lock_guard lock(mutex_);
    return openHandles_.size();
}

void HostModel::endOrphanedHandles() {
    std::set<HostFileHandle*> orphans;
    {
        std::lock_guard lock(mutex_);
        orphans.swap(openHandles_);
    }
    for (auto* orphan : orphans) {
        std::unique_ptr<HostFileHandle> handle(orphan);
        std::lock_guard lock(handle->mutex);
        finish(*handle);
    }
}

int HostModel::truncateOpen(HostFileHandle& handle, off_t size) {
    std::lock_guard lock(handle.mutex);
    if (!handle.writable) return EBADF;
    if (::ftruncate(handle.descriptor.get(), size) != 0) return errno;
    handle.dirty = true;
    return 0;
}

int HostModel::truncateClosed(const Entry& entry, off_t size) {
    if (entry.pending()) return EBUSY;
    if (!allows(entry, ItemCapabilities::allowsWriting)) return EACCES;
    HostFileHandle handle;
    handle.inode = entry.inode;
    handle.writable = true;
    handle.baseVersion = entry.item->itemVersion();
    int error = startWriting(handle, entry, size > 0);
    if (!error && ::ftruncate(handle.descriptor.get(), size) != 0) error = errno;
    if (!error) error = commit(handle);
    finish(handle);
    return error;
}

int HostModel::startWriting(HostFileHandle& handle, const Entry& entry, bool keepContents) {
    fs::path current;
    if (keepContents && entry.item->documentSize().value_or(0) > 0)
        if (int error = contents(entry, current)) return error;
    return writes.stage(handle, current);
}

// --- folders, deletions, renames and moves --------------------------------------

int HostModel::makeFolder(Inode parent, const char* name, Inode& made) {
    Entry folder;
    if (int error = newChildAllowed(parent, name, folder)) return error;
    auto created = calls->createItem(
        ItemTemplate::newChild(folder.identifier, HostNameCodec::decode(name), ContentType::folder()), std::nullopt);
    if (created.error) return created.error;
    auto inode = created.item ? tree->apply(created.item) : std::nullopt;
    if (!inode) return EIO;
    tree->setListing(*inode, {});  // a new folder is empty
    made = *inode;
    keptName(parent, name, made);
    return 0;
}

int HostModel::remove(Inode parent, const char* name, bool folder) {
    Entry container;
    if (int error = listedFolder(parent, container)) return error;
    auto child = tree->child(parent, name);
    if (!child) return ENOENT;
    if (child->isFolder != folder) return folder ? ENOTDIR : EISDIR;
    if (child->pending()) return EBUSY;
    if (!allows(*child, ItemCapabilities::allowsDeleting)) return EPERM;
    if (folder) {
        if (int error = ensureListed(*child)) return error;
        if (!tree->children(child->inode).empty()) return ENOTEMPTY;
    }
    if (int error = calls->deleteItem(child->identifier, child->item->itemVersion())) return error;
    space.changed();
    tree->remove(child->identifier);
    store.forget(child->identifier);
    return 0;
}

ItemFields HostModel::movedFields(const Entry& source, const char* name, const char* newName, bool moved) const {
    ItemFields fields;
    const bool renamed = std::string_view(name) != newName;
    if (renamed || HostNameCodec::decode(newName) != source.item->filename()) fields.rawValue |= ItemFields::filename;
    if (moved) fields.rawValue |= ItemFields::parentItemIdentifier;
    return fields;
}

int HostModel::move(Inode parent, const char* name, Inode newParent, const char* newName, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return EINVAL;
    if (isTrashName(newName)) return EPERM;
    Entry from, to;
    if (int error = listedFolder(parent, from)) return error;
    if (int error = listedFolder(newParent, to)) return error;
    auto source = tree->child(parent, name);
    if (!source) return ENOENT;
    if (source->pending() || to.pending()) return EBUSY;
    const bool renamed = std::string_view(name) != newName;
    const bool moved = parent != newParent;
    if (!renamed && !moved) return 0;
    if (renamed && !allows(*source, ItemCapabilities::allowsRenaming)) return EPERM;
    if (moved &&
        (!allows(*source, ItemCapabilities::allowsReparenting) || !allows(to, ItemCapabilities::allowsWriting)))
        return EPERM;
    if (auto target = tree->child(newParent, newName)) {
        if (flags & RENAME_NOREPLACE) return EEXIST;
        if (target->isFolder != source->isFolder) return target->isFolder ? EISDIR : ENOTDIR;
        if (int error = remove(newParent, newName, target->isFolder)) return error;
    }
    auto itemTemplate = ItemTemplate::copying(*source->item);
    itemTemplate->identifier = source->identifier;
    itemTemplate->parent = to.identifier;
    itemTemplate->name = HostNameCodec::decode(newName);
    auto changed = calls->modifyItem(itemTemplate, source->item->itemVersion(),
                                     movedFields(*source, name, newName, moved), std::nullopt);
    if (changed.error) return changed.error;
    if (!changed.item) return EIO;
    tree->bind(source->inode, changed.item);
    keptName(newParent, newName, source->inode);
    return 0;
}

void HostModel::keptName(Inode folder, const char* name, Inode inode) {
    if (auto now = tree->child(folder, name); !now || now->inode != inode) tree->nameStale(folder, name);
}

void HostModel::applyChanges(const HostExtensionCalls::Changes& changes) {
    if (!changes.deleted.empty() || !changes.updated.empty()) space.changed();
    for (const auto& identifier : changes.deleted) {
        tree->remove(identifier);
        store.forget(identifier);
    }
    for (const auto& item : changes.updated) {
        const auto inode = tree->apply(item);
        if (inode && outdatesPageCache(*inode, item->itemVersion().contentVersion) && dropKernelCache)
            dropKernelCache(*inode);
    }
}

}  // namespace platform::fileprovider
