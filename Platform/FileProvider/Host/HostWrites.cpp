#include "Platform/FileProvider/Host/HostWrites.h"

#include "Platform/FileProvider/Host/HostContentKey.h"
#include "Platform/FileProvider/Host/HostNameCodec.h"
#include "Platform/FileProvider/Model/ItemTemplate.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::fileprovider {

namespace fs = std::filesystem;

int HostWrites::stage(HostFileHandle& handle, const fs::path& current) {
    try {
        handle.staging = store_.newStagingFile();
    } catch (const std::exception&) {
        return EIO;
    }
    const int descriptor = ::open(handle.staging.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) return errno;
    handle.descriptor.reset(descriptor);
    if (!current.empty()) {
        std::error_code error;
        fs::copy_file(current, handle.staging, fs::copy_options::overwrite_existing, error);
        if (error) return EIO;
    }
    std::lock_guard lock(mutex_);
    live_[handle.inode] = handle.staging;
    return 0;
}

std::optional<off_t> HostWrites::stagedSize(HostTree::Inode inode) {
    std::lock_guard lock(mutex_);
    auto live = live_.find(inode);
    struct stat staged {};
    if (live == live_.end() || ::stat(live->second.c_str(), &staged) != 0) return std::nullopt;
    return staged.st_size;
}

int HostWrites::commit(HostFileHandle& handle) {
    const int error = send(handle);
    if (!error) {
        if (!handle.keptAs.empty()) takeBack(handle);
        return 0;
    }
    // A refusal is the program's to hear; a service that does not answer, or fails, is not.
    if (error != ETIMEDOUT && error != EIO && !stopping_) return error;
    if (!handle.keptAs.empty()) return 0;  // kept already: the kept contents are the file itself
    if (!keepOpen(handle)) return error;
    if (!stopping_) unsent_.sync();  // when stopping, the host makes every kept write durable at once
    return 0;
}

int HostWrites::send(HostFileHandle& handle) {
    auto& tree = *tree_;
    auto entry = tree.entry(handle.inode);
    if (!entry) return ENOENT;
    HostExtensionCalls::Changed changed;
    if (handle.created) {
        auto parent = tree.entry(entry->parent);
        if (!parent || parent->pending()) return ENOENT;
        changed = calls_->createItem(
            ItemTemplate::newChild(parent->identifier, HostNameCodec::decode(entry->localName), ContentType::data()),
            handle.staging);
    } else {
        changed = calls_->modifyItem(ItemTemplate::copying(*entry->item), handle.baseVersion,
                                     ItemFields{ItemFields::contents}, handle.staging);
    }
    if (changed.error) return changed.error;
    if (!changed.item) return EIO;
    space_.changed();
    tree.bind(handle.inode, changed.item);
    handle.created = false;
    handle.dirty = false;
    handle.baseVersion = changed.item->itemVersion();
    // A conflict: the service kept its own contents, which must be fetched again.
    handle.committed = changed.shouldFetchContent ? nullptr : changed.item;
    return 0;
}

void HostWrites::finish(HostFileHandle& handle) {
    if (handle.dirty && stopping_ && handle.keptAs.empty()) keepClosed(handle);
    if (!handle.keptAs.empty()) unsent_.letGo(handle.keptAs);
    untrack(handle);
    tree_->attributesStale(handle.inode);  // its size is its item's again
    if (handle.created) tree_->detach(handle.inode);  // never reached the service
    if (handle.committed && !handle.dirty) {
        try {
            store_.keep(handle.committed->itemIdentifier(), HostContentKey::of(*handle.committed), handle.staging);
        } catch (const std::exception&) {
            // Only a cache: the next open fetches the contents.
        }
    }
    std::error_code ignored;
    if (handle.keptAs.empty()) fs::remove(handle.staging, ignored);
}

void HostWrites::takeBack(HostFileHandle& handle) {
    fs::path staging;
    try {
        staging = store_.newStagingFile();
    } catch (const std::exception&) {
        // Then the kept contents go: they only served the content cache.
    }
    unsent_.takeBack(std::exchange(handle.keptAs, {}), staging);
    std::lock_guard lock(mutex_);
    if (auto live = live_.find(handle.inode); live != live_.end() && live->second == handle.staging)
        live->second = staging;
    handle.staging = staging;
}

void HostWrites::untrack(const HostFileHandle& handle) {
    std::lock_guard lock(mutex_);
    auto live = live_.find(handle.inode);
    if (live != live_.end() && live->second == handle.staging) live_.erase(live);
}

std::optional<HostUnsentWrites::Write> HostWrites::unsentWrite(const HostFileHandle& handle) {
    auto entry = tree_->entry(handle.inode);
    std::optional<HostTree::Entry> parent;
    if (entry) parent = tree_->entry(entry->parent);
    if (!entry || (handle.created && (!parent || parent->pending()))) {
        platform::log::logger("drive")->error("A written file of unknown place is lost: {}", handle.staging.string());
        return std::nullopt;
    }
    HostUnsentWrites::Write write;
    if (handle.created) {
        write.parent = parent->identifier;
        write.name = HostNameCodec::decode(entry->localName);
    } else {
        write.identifier = entry->identifier;
        write.parent = entry->item->parentItemIdentifier();
        write.name = entry->item->filename();
        write.baseVersion = handle.baseVersion;
    }
    return write;
}

void HostWrites::keepClosed(const HostFileHandle& handle) {
    const auto write = unsentWrite(handle);
    if (!write) return;
    try {
        unsent_.keep(*write, handle.staging, false);
    } catch (const std::exception& error) {
        platform::log::logger("drive")->error("The written file {} could not be kept and is lost: {}", write->name,
                                              error.what());
    }
}

bool HostWrites::keepOpen(HostFileHandle& handle) {
    const auto write = unsentWrite(handle);
    if (!write) return false;
    HostUnsentWrites::Kept kept;
    try {
        kept = unsent_.keep(*write, handle.staging, true);
    } catch (const std::exception& error) {
        platform::log::logger("drive")->error("The written file {} could not be kept: {}", write->name, error.what());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (auto live = live_.find(handle.inode); live != live_.end() && live->second == handle.staging)
            live->second = kept.contents;
    }
    handle.staging = kept.contents;
    handle.keptAs = kept.name;
    handle.dirty = false;
    return true;
}

}  // namespace platform::fileprovider
