#include "Platform/FileProvider/Host/HostModel.h"

#include "Platform/FileProvider/Host/HostContentKey.h"
#include "Platform/FileProvider/Host/HostNameCodec.h"
#include "Platform/FileProvider/Model/ItemTemplate.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <cstdio>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <fcntl.h>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

HostModel::HostModel(const fs::path& dataFolder, const fs::path& mountpoint)
    : store(dataFolder / "Contents"), unsent(dataFolder / "Unsent", mountpoint) {
    downloads.onStartedOver = [this](const ItemIdentifier& identifier) {
        if (const auto inode = tree ? tree->inodeOf(identifier) : std::nullopt) distrustPageCache(*inode);
    };
}

bool HostModel::isTrashName(std::string_view name) { return name == ".Trash" || name.starts_with(".Trash-"); }

// --- reading the tree -------------------------------------------------------

struct stat HostModel::attributes(const Entry& entry) {
    return attributes_.of(entry, entry.isFolder ? std::nullopt : writes.stagedSize(entry.inode));
}

int HostModel::newChildAllowed(Inode parent, const char* name, Entry& folder) {
    if (isTrashName(name)) return EPERM;
    if (int error = listedFolder(parent, folder)) return error;
    if (folder.pending() || !allows(folder, ItemCapabilities::allowsWriting)) return EACCES;
    if (tree->child(parent, name)) return EEXIST;
    return 0;
}

int HostModel::contents(const Entry& entry, fs::path& path) {
    const auto key = HostContentKey::of(*entry.item);
    HostDownloads::Opened opened;
    if (int error = downloads.open(store, *calls, entry.identifier, entry.item->itemVersion(), key, opened))
        return error;
    if (opened.download) {
        const int error = opened.download->waitEnded(calls->timeout());
        opened.download->removeReader();
        if (error) return error;
    }
    auto stored = store.contents(entry.identifier, key);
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
    const auto key = HostContentKey::of(*entry->item);
    HostDownloads::Opened opened;
    if (int error = downloads.open(store, *calls, entry->identifier, handle.baseVersion, key, opened)) return error;
    handle.descriptor = std::move(opened.descriptor);
    handle.download = std::move(opened.download);
    const auto size = entry->item->documentSize();
    const bool landing =
        handle.download && (!size || handle.download->landedBytes() < static_cast<std::uint64_t>(*size));
    cache = pageCache_.opened(inode, key, landing);
    handle.readsPageCache = !cache.bypass;
    return 0;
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
        if (handle.readsPageCache) pageCache_.closed(handle.inode);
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
        if (inode && pageCache_.outdatedBy(*inode, HostContentKey::of(*item)) && dropKernelCache)
            dropKernelCache(*inode);
    }
}

}  // namespace platform::fileprovider
