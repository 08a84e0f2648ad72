#pragma once
// The domain manager's host, in process: add mounts the domain at its
// user-visible root with a FuseFileSystem over the extension that
// `makeExtension` builds for it; remove unmounts it (the manager then deletes
// the local data). Also the signaller of the domains it serves: a signal of
// the working set wakes that mount's working-set loop.
// Its own lock: any thread. start() and stop() block while mounting and
// unmounting.

#include "Platform/FileProvider/Domains/DomainHost.h"
#include "Platform/FileProvider/Domains/DomainSignaller.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

class FuseDomainHost final : public DomainHost, public DomainSignaller {
public:
    using ExtensionFactory = std::function<std::shared_ptr<ReplicatedExtension>(
        const Domain& domain, const std::filesystem::path& dataFolder, ManagerLookup managerLookup)>;

    struct Options {
        std::chrono::milliseconds serviceTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds workingSetInterval{std::chrono::seconds(30)};
        HostSaves::Timing saveTiming{};
        HostContentStore::Limits contents{};
        std::shared_ptr<notifications::UserNotificationCenter> notifications;
        std::string mountType;                   // see FuseFileSystem::Options
        std::filesystem::path mountLocksFolder;  // see FuseFileSystem::Options
    };

    FuseDomainHost(ExtensionFactory makeExtension, Options options);
    ~FuseDomainHost() override;  // unmounts every domain still served

    // Throws DomainError when the domain cannot be mounted.
    void start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
               const std::filesystem::path& dataFolder) override;
    void stop(const std::string& identifier) override;
    // Throws DomainError when the domain is not served here.
    void signalEnumerator(const std::string& domainIdentifier, const ItemIdentifier& container) override;

    bool isServing(const std::string& identifier) const;
    // Working-set runs of the domain that reached the end of the changes.
    std::uint64_t completedWorkingSetRuns(const std::string& identifier) const;
    // Nodes the domain's mount holds (0 when not served).
    std::size_t nodeCount(const std::string& identifier) const;

private:
    ExtensionFactory makeExtension_;
    Options options_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FuseFileSystem>> mounts_;
};

}  // namespace platform::fileprovider
