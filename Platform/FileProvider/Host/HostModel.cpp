/*
 * Carries out the file operations of the mounted drive on the tree, the content store, the saves
 * and the extension's calls. Reads come from a local file when there is one, else from the store
 * or a download. Writes go to a staged file that save() turns into a save, sent to the service
 * later. Folder creation, deletion of items on the service and most renames wait for the service's
 * answer before the tree changes. The tree and calls must exist before startSaves(), and a handle
 * that was opened must end in finish().
 */
#include "Platform/FileProvider/Host/HostModel.h"

#include "Platform/Encoding/UTF8.h"
#include "Platform/Encoding/Uuid.h"
#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"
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

HostModel::HostModel(const fs::path& dataFolder, const fs::path& mountpoint, Settings settings)
    : store(dataFolder / "Contents", settings.contents),
      notices(std::move(settings.notifications), UnsentFilesFolder(mountpoint).path().filename().string()),
      saves(PendingSaves::of(dataFolder), mountpoint, tree, notices, settings.timing) {
    downloads.onStartedOver = [this](const ItemIdentifier& identifier) {
        // The tree is made after this object, so it is looked for at each call and not when the
        // callback is set.
        if (const auto inode = tree ? tree->inodeOf(identifier) : std::nullopt) distrustPageCache(*inode);
    };
}

// Names the desktop trash takes at the top of a volume, such as .Trash-1000. newChildAllowed() and
// move() refuse them, so the trash is not built as an ordinary folder of the drive.
bool HostModel::isTrashName(std::string_view name) { return name == ".Trash" || name.starts_with(".Trash-"); }

void HostModel::startSaves() {
    // The callbacks are set before saves.start(), so they are in place for whatever it sends at
    // once.
    listings_.onWhole = [this](Inode folder) { placeSaves(folder); };
    calls->onAnswered = [this] { saves.serviceAnswered(); };
    saves.start(*calls, {[this](const ItemPointer& item, const fs::path& contents) {
                             try {
                                 store.keep(item->itemIdentifier(), HostContentKey::of(*item), contents);
                                 store.trim();
                             } catch (const std::exception&) {
                                 // Only a cache: the next open fetches the contents.
                             }
                         },
                         [this](Inode inode, const ItemPointer&) {
                             space.changed();
                             if (inode) tree->attributesStale(inode);
                         },
                         [this](Inode inode) {
                             pageCache_.distrust(inode);
                             if (dropKernelCache) dropKernelCache(inode);
                         }});
}

void HostModel::placeSaves(Inode folderInode) {
    const auto folder = tree->entry(folderInode);
    if (!folder) return;
    // A kept save goes to the node of its item when the tree knows it, else to a local node made
    // here when this folder is its parent. One that fits neither is passed over, for the listing
    // of another folder.
    for (const auto& kept : saves.unplaced()) {
        std::optional<Inode> inode;
        if (!kept.identifier.empty()) inode = tree->inodeOf(kept.identifier);
        const bool added = !inode && kept.parent == folder->identifier;
        if (added) inode = tree->addLocal(folderInode, kept.name);
        // Sent meanwhile: the service's item shows it, the node made for it goes.
        if (inode && !saves.place(kept.id, *inode) && added) tree->detach(*inode);
    }
}

// --- reading the tree -------------------------------------------------------

std::shared_ptr<HostStagedFile> HostModel::localFile(Inode inode) {
    // An open writer's file comes before the kept save, so that a reader or a stat sees what is
    // being written now.
    if (auto staged = writes.staged(inode)) return staged;
    return saves.contents(inode);
}

struct stat HostModel::attributes(const Entry& entry) {
    struct stat local {};
    const auto file = entry.isFolder ? nullptr : localFile(entry.inode);
    // When the stat fails, the attributes come from the entry alone.
    const bool shown = file && ::stat(file->path().c_str(), &local) == 0;
    return attributes_.of(entry, shown ? &local : nullptr);
}

int HostModel::newChildAllowed(Inode parent, const char* name, Entry& folder) {
    if (isTrashName(name)) return EPERM;
    if (!utf8::isValid(name)) return EILSEQ;  // the service names files in UTF-8: no name is made up for it
    // The folder must be listed before child() is asked, or a name that exists only on the service
    // would pass as free. This also fills `folder` for the caller.
    if (int error = listedFolder(parent, folder)) return error;
    if (folder.pending() || !allows(folder, ItemCapabilities::allowsWriting)) return EACCES;
    if (tree->child(parent, name)) return EEXIST;
    return 0;
}

void HostModel::roomFor(const Entry& entry, const Data& key) {
    // Contents already stored under this key need no room, so opening them again pushes nothing
    // else out for their sake.
    if (!store.contents(entry.identifier, key)) store.makeRoom(entry.item->documentSize().value_or(0));
}

// Unlike openHandle(), which lets a file be read while it lands, this waits for the whole
// download, because its callers copy the file from its path.
int HostModel::contents(const Entry& entry, fs::path& path) {
    const auto key = HostContentKey::of(*entry.item);
    roomFor(entry, key);
    HostDownloads::Opened opened;
    if (int error = downloads.open(store, *calls, entry.identifier, entry.item->itemVersion(), key, opened))
        return error;
    if (opened.download) {
        const int error = opened.download->waitEnded(calls->timeout());
        // Done before the error is looked at, so that a failed wait leaves no reader counted on
        // the download.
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
    // Only a handle that opened is listed: stopping() and endOrphanedHandles() then never meet one
    // the caller has given up.
    if (!error) holdOpen(handle);
    return error;
}

int HostModel::openHandle(Inode inode, int flags, HostFileHandle& handle, CacheUse& cache) {
    auto entry = tree->entry(inode);
    if (!entry || !entry->attached) return ENOENT;
    if (entry->isFolder) return EISDIR;
    const bool truncating = flags & O_TRUNC;
    // O_TRUNC changes the file even with O_RDONLY, so it asks for the right to write and gets a
    // staged file too.
    const bool writing = (flags & O_ACCMODE) != O_RDONLY || truncating;
    if (!allows(*entry, writing ? ItemCapabilities::allowsWriting : ItemCapabilities::allowsReading)) return EACCES;
    handle.inode = inode;
    handle.writable = writing;
    if (entry->item) handle.baseVersion = entry->item->itemVersion();
    if (writing) {
        // A truncating open keeps no contents, so nothing is downloaded only to be thrown away.
        if (int error = startWriting(handle, *entry, !truncating)) {
            finish(handle);
            return error;
        }
        handle.dirty = truncating;  // emptied, even if nothing is written
        return 0;
    }
    // Saved here and not yet on the service: that is the file.
    if (const auto local = localFile(inode)) {
        // This path sets no download and no page-cache use, so finish() has neither to undo for
        // it.
        handle.descriptor.reset(::open(local->path().c_str(), O_RDONLY | O_CLOEXEC));
        return handle.descriptor ? 0 : errno;
    }
    // Looked at again: a save that just reached the service gave the node its item.
    entry = tree->entry(inode);
    if (!entry || entry->pending()) return ENOENT;
    // Taken again from the fresh entry, so that the version, the key and the contents fetched
    // belong to the same item.
    handle.baseVersion = entry->item->itemVersion();
    const auto key = HostContentKey::of(*entry->item);
    roomFor(*entry, key);
    HostDownloads::Opened opened;
    if (int error = downloads.open(store, *calls, entry->identifier, handle.baseVersion, key, opened)) return error;
    handle.descriptor = std::move(opened.descriptor);
    handle.download = std::move(opened.download);
    const auto size = entry->item->documentSize();
    // With 400 of 1000 bytes landed the file is still landing; at 1000 it is not, even if the
    // download object remains. An unknown size counts as landing for as long as there is a
    // download.
    const bool landing =
        handle.download && (!size || handle.download->landedBytes() < static_cast<std::uint64_t>(*size));
    cache = pageCache_.opened(inode, key, landing);
    // Remembered so that finish() calls pageCache_.closed() just for the handles that read through
    // the cache.
    handle.readsPageCache = !cache.bypass;
    return 0;
}

int HostModel::createFile(Inode parent, const char* name, HostFileHandle& handle) {
    Entry folder;
    if (int error = newChildAllowed(parent, name, folder)) return error;
    handle.writable = true;
    // Dirty from the start, so that a file created and closed without a write is still saved, as
    // an empty one.
    handle.dirty = true;
    // The node comes first because staging works on the handle's inode. If staging fails, finish()
    // finds it pending with nothing saved or staged and detaches it.
    handle.inode = tree->addPending(parent, name);
    if (int error = writes.stage(handle)) {
        finish(handle);
        return error;
    }
    holdOpen(handle);
    return 0;
}

int HostModel::save(HostFileHandle& handle) {
    // A handle whose write failed goes on to writes.save() even when it is not dirty, so that the
    // failure is dealt with there and not passed over as nothing to do.
    if (!handle.dirty && !handle.failed) return 0;
    const int error = writes.save(handle);
    tree->attributesStale(handle.inode);
    return error;
}

void HostModel::holdOpen(HostFileHandle& handle) {
    std::lock_guard lock(mutex_);
    openHandles_.insert(&handle);
}

// Ends a handle, also one that failed halfway through opening: erasing it from a list it never
// joined does nothing. Callers that want the bytes kept call save first. The flag, the descriptor
// and the download are cleared as they are given back, so none is given back twice.
void HostModel::finish(HostFileHandle& handle) {
    {
        std::lock_guard lock(mutex_);
        openHandles_.erase(&handle);
        if (handle.readsPageCache) pageCache_.closed(handle.inode);
        handle.readsPageCache = false;
    }
    handle.descriptor.reset();
    if (handle.writable) {
        // The writer leaves before the check below, which asks whether anything else still holds a
        // file for this node.
        writes.finish(handle);
        // A new file that was never saved (its writes failed) is no file.
        const auto entry = tree->entry(handle.inode);
        if (entry && entry->pending() && !saves.holds(handle.inode) && !writes.staged(handle.inode))
            tree->detach(handle.inode);
        tree->attributesStale(handle.inode);
    }
    if (handle.download) handle.download->removeReader();
    handle.download.reset();
}

void HostModel::stopping() {
    space.stop();
    // Each handle locked before the list is let go, so none is freed meanwhile; a busy one keeps itself.
    std::vector<std::pair<HostFileHandle*, std::unique_lock<std::mutex>>> held;
    {
        std::lock_guard lock(mutex_);
        // Tried and not waited for: endOrphanedHandles() holds a handle's lock while finish()
        // takes mutex_, the opposite order, so waiting here could deadlock.
        for (auto* handle : openHandles_)
            if (std::unique_lock one(handle->mutex, std::try_to_lock); one) held.emplace_back(handle, std::move(one));
    }
    for (auto& [handle, one] : held)
        if (handle->writable) writes.save(*handle, false);
    saves.sync();
}

std::size_t HostModel::openFiles() {
    std::lock_guard lock(mutex_);
    return openHandles_.size();
}

// Takes ownership of every handle still listed and frees it. They must have been allocated with
// new, and nothing may use or free them afterwards.
void HostModel::endOrphanedHandles() {
    std::set<HostFileHandle*> orphans;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock, so that finish() can take mutex_ again below and erase from
        // a set that is no longer being walked.
        orphans.swap(openHandles_);
    }
    for (auto* orphan : orphans) {
        std::unique_ptr<HostFileHandle> handle(orphan);
        // Declared after the pointer, so the mutex is unlocked before the handle holding it is
        // freed.
        std::lock_guard lock(handle->mutex);
        if (handle->writable) writes.save(*handle, false);
        finish(*handle);
    }
    saves.sync();
}

int HostModel::truncateOpen(HostFileHandle& handle, off_t size) {
    std::lock_guard lock(handle.mutex);
    if (!handle.writable) return EBADF;
    // Kept in the handle as well as returned, so that a later save knows the file is not what the
    // program meant.
    if (::ftruncate(handle.descriptor.get(), size) != 0) return handle.failed = errno;
    handle.dirty = true;
    return 0;
}

int HostModel::truncateClosed(const Entry& entry, off_t size) {
    if (!allows(entry, ItemCapabilities::allowsWriting)) return EACCES;
    return rewrite(entry, size);
}

// Makes a new save of a file no program has open through this call. With a size, the contents are
// cut or extended to it; without one they are kept as they are, which move() uses to bring a file
// of the service here.
int HostModel::rewrite(const Entry& entry, std::optional<off_t> size) {
    HostFileHandle handle;
    handle.inode = entry.inode;
    handle.writable = true;
    if (entry.item) handle.baseVersion = entry.item->itemVersion();
    // No size gives 1, so the contents are kept; a size of 300 keeps them and then cuts or extends
    // them; a size of 0 stages an empty file and fetches nothing.
    int error = startWriting(handle, entry, size.value_or(1) > 0);
    if (!error && size && ::ftruncate(handle.descriptor.get(), *size) != 0) error = errno;
    // Set even when no byte changed, since save() would otherwise return without making a save.
    handle.dirty = true;
    if (!error) error = save(handle);
    finish(handle);
    return error;
}

// Stages the file a handle will write, starting from the local file if there is one, else from the
// service's contents, or from nothing when they are not to be kept. `local` holds its file until
// staging is done, so the path stays usable.
int HostModel::startWriting(HostFileHandle& handle, const Entry& entry, bool keepContents) {
    const auto local = keepContents ? localFile(entry.inode) : nullptr;
    std::optional<Entry> copied;
    fs::path current;
    if (keepContents && !local) {
        // Looked at again: its save may have just reached the service, which gave the node its item.
        copied = tree->entry(entry.inode);
        if (copied && copied->item && copied->item->documentSize().value_or(0) > 0)
            if (int error = contents(*copied, current)) return error;
    }
    const int error = writes.stage(handle, local ? local->path() : current);
    // The contents are made from the service's version copied, or else the one the node shows now that the
    // writer holds it: a save of it sent before then made that the base, and none is sent from now on.
    if (!copied) copied = tree->entry(entry.inode);
    if (copied && copied->item) handle.baseVersion = copied->item->itemVersion();
    return error;
}

// --- folders, deletions, renames and moves --------------------------------------

int HostModel::makeFolder(Inode parent, const char* name, Inode& made) {
    Entry folder;
    if (int error = newChildAllowed(parent, name, folder)) return error;
    // A file saved here may still have to leave that name on the service.
    if (!saves.waitUntilFree(folder.identifier, HostNameCodec::decode(name), calls->timeout())) return EBUSY;
    auto created = calls->createItem(
        ItemTemplate::newChild(folder.identifier, HostNameCodec::decode(name), ContentType::folder()), std::nullopt);
    // Up to here the tree is untouched, so a refused creation leaves no folder to take back.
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
    // The errors of rmdir on a file and of unlink on a folder.
    if (child->isFolder != folder) return folder ? ENOTDIR : EISDIR;
    if (child->local) {
        // Saved here: it goes here now, and from the service after what it sent.
        saves.removed(child->inode);
        tree->detach(child->inode);
        return 0;
    }
    if (!allows(*child, ItemCapabilities::allowsDeleting)) return EPERM;
    if (folder) {
        // An unlisted folder may look empty in the tree while the service has files in it, so it
        // is listed before its children are counted.
        if (int error = ensureListed(*child)) return error;
        // Files saved here and not yet on the service count too.
        if (!tree->children(child->inode).empty()) return ENOTEMPTY;
        // And files saved here that still have to leave it there.
        if (!saves.waitUntilLeft(child->identifier, calls->timeout())) return EBUSY;
    }
    // The service deletes first, and only the version shown here. The tree and the store forget
    // the item after that, so an error leaves the file visible with its contents.
    if (int error = calls->deleteItem(child->identifier, child->item->itemVersion()).error) return error;
    space.changed();
    tree->remove(child->identifier);
    store.forget(child->identifier);
    return 0;
}

ItemFields HostModel::movedFields(const Entry& source, const char* name, const char* newName, bool moved) const {
    ItemFields fields;
    const bool renamed = std::string_view(name) != newName;
    // A move to another folder under the same local name still sends the filename when that name
    // decodes to something other than the item's own.
    if (renamed || HostNameCodec::decode(newName) != source.item->filename()) fields.rawValue |= ItemFields::filename;
    if (moved) fields.rawValue |= ItemFields::parentItemIdentifier;
    return fields;
}

// Checks the request, then takes one of three ways. A file over a file becomes a save of the
// target through moveHere(). A file not yet on the service moves within the saves. The rest goes
// to the service through moveThere(), where a target can only be an empty folder.
int HostModel::move(Inode parent, const char* name, Inode newParent, const char* newName, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return EINVAL;
    if (isTrashName(newName)) return EPERM;
    if (!utf8::isValid(newName)) return EILSEQ;
    Entry from, to;
    if (int error = listedFolder(parent, from)) return error;
    if (int error = listedFolder(newParent, to)) return error;
    auto source = tree->child(parent, name);
    if (!source) return ENOENT;
    const bool renamed = std::string_view(name) != newName;
    const bool moved = parent != newParent;
    if (!renamed && !moved) return 0;
    if (renamed && !allows(*source, ItemCapabilities::allowsRenaming)) return EPERM;
    if (moved &&
        (!allows(*source, ItemCapabilities::allowsReparenting) || !allows(to, ItemCapabilities::allowsWriting)))
        return EPERM;
    auto target = tree->child(newParent, newName);
    if (target) {
        if (flags & RENAME_NOREPLACE) return EEXIST;
        // As rename does: a file cannot replace a folder (EISDIR), nor a folder a file (ENOTDIR).
        if (target->isFolder != source->isFolder) return target->isFolder ? EISDIR : ENOTDIR;
        if (target->isFolder) {
            if (int error = ensureListed(*target)) return error;
            if (!tree->children(target->inode).empty()) return ENOTEMPTY;
        }
    }
    if (!source->isFolder && target) {
        // A file over another: the target's item takes the source's contents, here first, as a save would.
        // The source is held meanwhile, so that no save of it reaching the service takes its version away.
        saves.hold(source->inode);
        // A source with no local file is first copied into a save, so that replaced() has contents
        // here to hand to the target.
        int error = localFile(source->inode) ? 0 : rewrite(*source, std::nullopt);
        if (!error) error = moveHere(*source, to, newName, *target);
        // Reached on failure too, as nothing returns between hold() and here; a source left held
        // could not have its save sent.
        saves.letGo(source->inode);
        return error;
    }
    if (!source->isFolder && source->local) {
        // Saved here: moved here, unless its save reached the service meanwhile.
        if (saves.moved(source->inode, to.inode, newName, to.identifier, HostNameCodec::decode(newName))) return 0;
        // Its save got there first, so the node now has an item, which moveThere() needs for the
        // identifier and version it sends.
        source = tree->child(parent, name);
        if (!source || !source->item) return ENOENT;
    }
    return moveThere(*source, to, name, newName, moved, target);
}

int HostModel::moveHere(const Entry& source, const Entry& to, const char* newName, const Entry& target) {
    // Over a file: the source's contents become that file's newest save.
    saves.replaced(source.inode, target.inode,
                   {{}, {}, to.identifier, HostNameCodec::decode(newName), tree->pathOf(target.inode)});
    pageCache_.distrust(source.inode);
    return 0;
}

int HostModel::rename(const Entry& source, const ItemIdentifier& parent, const std::string& name, ItemFields fields,
                      ItemPointer& renamed) {
    auto itemTemplate = ItemTemplate::copying(*source.item);
    itemTemplate->identifier = source.identifier;
    itemTemplate->parent = parent;
    itemTemplate->name = name;
    // The template is a full copy, and `fields` tells which of its values are changes. No contents
    // are sent, and `renamed` is set only on success, with the item whose version the next call
    // must use.
    auto changed = calls->modifyItem(itemTemplate, source.item->itemVersion(), fields, std::nullopt);
    if (changed.error) return changed.error;
    if (!changed.item) return EIO;
    renamed = changed.item;
    return 0;
}

// Needs a source with an item, and a target that move() has found to be an empty folder.
int HostModel::moveThere(const Entry& source, const Entry& to, const char* name, const char* newName, bool moved,
                         const std::optional<Entry>& target) {
    // A target folder (empty) is set aside under a hidden name first, so that it is never lost: put back when
    // the rename fails, deleted once the source has its name.
    ItemPointer aside;
    if (target) {
        // A target named Docs is set aside as .Docs.remplacé- and eight random characters, so that
        // folders replaced one after the other under the same name do not collide.
        const auto asideName = UnsentFilesFolder::candidate(std::string(".")
                                                                .append(target->item->filename())
                                                                .append(".remplacé-")
                                                                .append(Uuid::random().text().substr(0, 8)),
                                                            1);
        if (int error = rename(*target, target->item->parentItemIdentifier(), asideName,
                               ItemFields{ItemFields::filename}, aside))
            return error;
    }
    // A file saved here may still have to leave that name on the service.
    if (!saves.waitUntilFree(to.identifier, HostNameCodec::decode(newName), calls->timeout())) return EBUSY;
    ItemPointer renamed;
    if (int error = rename(source, to.identifier, HostNameCodec::decode(newName),
                           movedFields(source, name, newName, moved), renamed)) {
        if (aside) {
            Entry asideEntry = *target;
            // Setting it aside gave the folder a new version, so the way back starts from that
            // item and not from the target's old one.
            asideEntry.item = aside;
            ItemPointer back;
            if (rename(asideEntry, target->item->parentItemIdentifier(), target->item->filename(),
                       ItemFields{ItemFields::filename}, back))
                log::logger("drive")->error("{} set aside as {} could not be put back", target->item->filename(),
                                            aside->filename());
        }
        return error;
    }
    if (target) {
        // Deleted by its version as set aside. The path is asked for before the node is detached,
        // while the tree can still tell it.
        saves.deleteLater(aside->itemIdentifier(), aside->itemVersion(), tree->pathOf(target->inode));
        tree->detach(target->inode);
    }
    space.changed();
    // The node keeps its inode and takes the renamed item, so whatever refers to the file by inode
    // still finds it.
    tree->bind(source.inode, renamed);
    keptName(to.inode, newName, source.inode);
    return 0;
}

void HostModel::keptName(Inode folder, const char* name, Inode inode) {
    // The program asked for `name`, but the service may have answered with another or the tree may
    // have marked it. The name is then stale, since it leads to another node or to none.
    if (auto now = tree->child(folder, name); !now || now->inode != inode) tree->nameStale(folder, name);
}

void HostModel::applyChanges(const HostExtensionCalls::Changes& changes, HostTree::Stamp since) {
    if (!changes.deleted.empty() || !changes.updated.empty()) space.changed();
    // Deletions go first, so that a name they free can go to an updated item of the same batch: a
    // new a.txt replacing a deleted one need not be marked.
    for (const auto& identifier : changes.deleted) {
        tree->remove(identifier, since);
        store.forget(identifier);
    }
    for (const auto& item : changes.updated) {
        const auto inode = tree->apply(item, since);
        // An item the tree gives no node has no pages to drop; for the others the kernel's pages
        // go only when the new content key outdates them.
        if (inode && pageCache_.outdatedBy(*inode, HostContentKey::of(*item)) && dropKernelCache)
            dropKernelCache(*inode);
    }
}

}  // namespace platform::fileprovider
