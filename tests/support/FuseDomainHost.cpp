/*
 * Keeps one FUSE mount per domain identifier in a map and guards that map with a single mutex.
 * Starting a domain builds its file system from the shared options and the extension factory, and
 * stopping it takes the mount out of the map and destroys it. Signals and counters look the mount
 * up and call it under the lock, so it cannot be destroyed meanwhile. For a domain without a
 * mount, a signal throws while the queries answer false or 0.
 */
#include "tests/support/FuseDomainHost.h"

#include "Platform/FileProvider/Domains/DomainError.h"
#include "Platform/FileProvider/Domains/DomainRegistry.h"
#include "Platform/Log/Log.h"

namespace platform::fileprovider {

FuseDomainHost::FuseDomainHost(ExtensionFactory makeExtension, Options options)
    : makeExtension_(std::move(makeExtension)), options_(options) {}

FuseDomainHost::~FuseDomainHost() {
    std::lock_guard lock(mutex_);
    mounts_.clear();
}

void FuseDomainHost::start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                           const std::filesystem::path& dataFolder) {
    std::lock_guard lock(mutex_);
    // An earlier mount of the same domain goes before the new one is built, as both may want the
    // same mountpoint. If the new mount then fails, the domain is left unserved.
    mounts_.erase(domain.identifier);
    FuseFileSystem::Options mountOptions;
    mountOptions.mountpoint = userVisibleRoot;
    mountOptions.dataFolder = DomainRegistry::hostDataFolder(dataFolder);
    mountOptions.serviceTimeout = options_.serviceTimeout;
    mountOptions.workingSetInterval = options_.workingSetInterval;
    mountOptions.saveTiming = options_.saveTiming;
    mountOptions.contents = options_.contents;
    mountOptions.notifications = options_.notifications;
    mountOptions.mountType = options_.mountType;
    mountOptions.mountLocksFolder = options_.mountLocksFolder;
    mountOptions.fileSystemName = FuseFileSystem::subtype(options_.mountType) + "-" + domain.identifier;
    try {
        // The right side is evaluated before the map entry is created, so a throwing constructor
        // leaves no null mount behind. The callback refers to start's own arguments and must not
        // be run after start returns.
        mounts_[domain.identifier] = std::make_unique<FuseFileSystem>(
            mountOptions, [&](ManagerLookup lookup) { return makeExtension_(domain, dataFolder, std::move(lookup)); });
    } catch (const std::exception& error) {
        platform::log::logger("drive")->error("domain {} not mounted: {}", domain.identifier, error.what());
        throw DomainError(std::string("Le domaine n’a pas pu être monté : ") + error.what());
    }
}

// Stopping an unknown domain does nothing. The entry leaves the map first, so isServing can
// already be false while the unmount is still running.
void FuseDomainHost::stop(const std::string& identifier) {
    std::unique_ptr<FuseFileSystem> mount;
    {
        std::lock_guard lock(mutex_);
        auto found = mounts_.find(identifier);
        if (found == mounts_.end()) return;
        mount = std::move(found->second);
        mounts_.erase(found);
    }
    mount.reset();  // unmounts, outside the lock so signals to other domains go on
}

void FuseDomainHost::signalEnumerator(const std::string& domainIdentifier, const ItemIdentifier& container) {
    std::lock_guard lock(mutex_);
    auto found = mounts_.find(domainIdentifier);
    if (found == mounts_.end()) throw DomainError("Le domaine n’est pas servi.");
    // Folders are listed on access; only the working set has changes to follow.
    if (container == workingSetContainerItemIdentifier) found->second->signalWorkingSet();
}

bool FuseDomainHost::isServing(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    return mounts_.count(identifier) > 0;
}

// 0 can also mean a mounted domain with no completed run yet; isServing tells the two apart.
std::uint64_t FuseDomainHost::completedWorkingSetRuns(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = mounts_.find(identifier);
    return found == mounts_.end() ? 0 : found->second->completedWorkingSetRuns();
}

std::size_t FuseDomainHost::nodeCount(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = mounts_.find(identifier);
    return found == mounts_.end() ? 0 : found->second->nodeCount();
}

}  // namespace platform::fileprovider
