#pragma once
// The application's File Provider domains, standing in for the system's:
// add, list, remove together with the domain's local data, signal an
// enumerator, and the user-visible root, over the registry on disk and its
// layout of folders (DomainRegistry). It also keeps how each domain's host fares in
// this run: a registered domain whose host failed to start stays registered,
// its failure is told to whoever asks it to serve the domain, and the host,
// when it starts domains again by itself, reports here how each try went.
// One manager per host. Its own lock: any thread; calls block.

#include "Platform/Concurrency/Observed.h"
#include "Platform/Desktop/FileManagerBookmarks.h"
#include "Platform/FileProvider/Domains/Domain.h"
#include "Platform/FileProvider/Domains/DomainHost.h"
#include "Platform/FileProvider/Domains/DomainRegistry.h"
#include "Platform/FileProvider/Domains/DomainSignaller.h"
#include "Platform/FileProvider/Model/ItemIdentifier.h"
#include "Platform/Notifications/UserNotificationCenter.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::fileprovider {

class DomainManager {
public:
    // With `sidebar`, a registered domain is also a place in the file managers' sidebar. The user hears
    // through `notifications` of saves a removed domain's host had not sent yet (none: nowhere).
    DomainManager(std::filesystem::path root, DomainHost& host, DomainSignaller& signaller,
                  desktop::FileManagerBookmarks* sidebar = nullptr,
                  notifications::UserNotificationCenter* notifications = nullptr);
    ~DomainManager();
    DomainManager(const DomainManager&) = delete;
    DomainManager& operator=(const DomainManager&) = delete;

    // Every registered domain. Throws DomainError when the registry is unreadable.
    std::vector<Domain> domains() const;

    // Registers the domain (an equal one already registered is left as is),
    // makes its folders and starts its host unless it was started in this run.
    // Throws DomainError, also when its host does not serve it: the domain
    // then stays registered.
    void addDomain(const Domain& domain);

    // Starts the host of a registered domain unless it was started in this
    // run. Throws DomainError when the domain is not registered or its host
    // does not serve it (the reason its latest start gave).
    void serveDomain(const std::string& identifier);

    // Whether the domain's host was started in this run and serves it.
    bool isServed(const std::string& identifier) const;

    // Told, on the host's thread, each time a host that starts domains again
    // by itself has tried: the identifier, and nullopt when it serves the
    // domain again, else why not. The observer must not call the manager back.
    using HostObserver = std::function<void(const std::string& identifier, const std::optional<std::string>& failure)>;
    platform::Subscription observeHosts(HostObserver observer);

    // Stops the host, forgets the domain and deletes its local data and its
    // empty root folder. Nothing happens when it is not registered. Throws DomainError.
    void removeDomain(const std::string& identifier);

    // Starts the host of every registered domain not started yet in this run,
    // as the system serves the registered domains when the application
    // starts; stopHosts() stops them all and keeps them registered (the
    // application's exit). A host that fails to start is skipped; its failure
    // is kept. Throws DomainError when the registry is unreadable.
    void startHosts();
    void stopHosts();

    // Throws DomainError when the domain is not registered or the signal fails.
    void signalEnumerator(const std::string& identifier, const ItemIdentifier& container);

    // The folder the user sees for a registered domain; nullopt otherwise
    // (also when the registry is unreadable).
    std::optional<std::filesystem::path> userVisibleRoot(const std::string& identifier) const;
    std::filesystem::path dataFolder(const std::string& identifier) const;

private:
    void addSidebarPlace(const Domain& domain) const;
    void removeSidebarPlace(const Domain& domain) const;
    // Saves its host had not sent go beside the mount point, and the user is told.
    void moveSavesAside(const Domain& domain) const;
    // Under mutex_.
    void serve(const Domain& domain);
    void forgetHost(const std::string& identifier);
    void hostRestarted(const std::string& identifier, const std::optional<std::string>& failure);

    DomainRegistry registry_;  // read, changed and saved under mutex_
    DomainHost& host_;
    DomainSignaller& signaller_;
    desktop::FileManagerBookmarks* sidebar_;
    notifications::UserNotificationCenter* notifications_;
    mutable std::mutex mutex_;

    // Never held while calling the host: the host calls in with its own lock held.
    mutable std::mutex hostsMutex_;
    // The domains whose host was started in this run, with why it does not serve (nullopt: it serves).
    std::map<std::string, std::optional<std::string>> hosts_;
    std::map<int, HostObserver> hostObservers_;
    int nextHostObserver_ = 0;
};

}  // namespace platform::fileprovider
