#pragma once
// The manager of the Drive's File Provider domain: asks the service
// whether the plan includes the Drive, makes sure the shared key item is
// readable, registers the domain, signals its working set every 30 seconds,
// watches for the extension's refused-key notice (the contract's
// driveUnauthorizedNotification), places the desktop shortcut,
// and takes all of it down again at sign-out. The status follows the domain's
// host: a host that does not serve the domain makes it `failed` with the
// reason, and the set-up runs again once the host serves it again.
//
// Threads: a main-queue model; `status`, `auth` and `pollTask` are read and
// written on the main queue. refresh() and disable() block and are called on
// a worker; they never overlap: a later call waits for the one in progress,
// so a sign-out during a set-up ends with everything taken down.
// setShowOnDesktop() runs on the main queue. The working-set loop and the
// revocation probe run on their own tasks. Every hop to the main queue takes
// the manager's stop token, which the destructor requests first, so a worker
// never waits forever on a queue that no longer runs. Finished tasks are
// joined and dropped whenever a new one is retired.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observed.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/DBus/NotificationCenter.h"
#include "Platform/FileProvider/Domains/Domain.h"
#include "Platform/FileProvider/Domains/DomainManager.h"
#include "Platform/Settings/Settings.h"
#include "Tarvolin/App/DesktopShortcut.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Service/AuthService.h"
#include "Tarvolin/Service/Keychain.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvolin {

class DriveManager final : public AuthService::DriveDomain {
public:
    struct Status {
        struct Off {
            bool operator==(const Off&) const = default;
        };
        struct Ready {
            bool operator==(const Ready&) const = default;
        };
        struct NotIncluded {
            bool operator==(const NotIncluded&) const = default;
        };
        struct Failed {
            std::string text;  // shown to the user unchanged
            bool operator==(const Failed&) const = default;
        };
        std::variant<Off, Ready, NotIncluded, Failed> value;  // off by default
        template <class Kind>
        bool is() const {
            return std::holds_alternative<Kind>(value);
        }
        template <class Kind>
        const Kind* as() const {
            return std::get_if<Kind>(&value);
        }
        bool operator==(const Status&) const = default;
    };

    static constexpr std::chrono::seconds workingSetPeriod{30};

    // The Drive domain, as the contract names it.
    static platform::fileprovider::Domain driveDomain();

    // Registers the default "showDriveOnDesktop" = true; status off.
    DriveManager(platform::MainQueue& mainQueue, APIClient& api, Keychain& keychain,
                 platform::fileprovider::DomainManager& domains, platform::dbus::NotificationCenter& notifications,
                 platform::Settings& settings, platform::Clock& clock, DesktopShortcut& shortcut);
    // Call off the main queue; stops observing and waits for its tasks.
    ~DriveManager() override;
    DriveManager(const DriveManager&) = delete;
    DriveManager& operator=(const DriveManager&) = delete;

    platform::Observed<Status> status{Status{}};
    // The account service; it clears this before it goes away.
    platform::Observed<AuthService*> auth{nullptr};
    platform::Observed<std::shared_ptr<platform::Task>> pollTask;

    // Worker. Sets the Drive up; never fails (a failure becomes the status).
    void refresh() override;
    // Worker. Takes the Drive down; never fails.
    void disable() override;
    // Main queue.
    void setAuth(AuthService* service) override { auth = service; }
    // Main queue. Stores the preference and places or removes the shortcut on a task.
    void setShowOnDesktop(bool show);
    // The stored preference, read afresh (true unless the user turned it off).
    bool showOnDesktop() const;

private:
    // Under operationMutex_.
    void setUp(std::stop_token stop);
    void ensureDomain();
    void removeDomain();
    void observeRevocation();
    void revocationNotified(const platform::dbus::SignalSender& sender);
    void startRevocationProbe();
    void startPolling();
    void pollLoop(std::stop_token stop);
    void createDesktopShortcut();
    void removeDesktopShortcut();
    void setStatus(Status value);
    bool isReady();
    // Host thread: how the latest restart of the domain's host went.
    void hostRestarted(const std::string& identifier, const std::optional<std::string>& failure);
    // Main queue. The domain's host does not serve it: `failed` with the reason.
    void hostFailed(const std::string& reason);
    // Main queue. Runs the set-up again on a task, unless the status stopped being a host's failure.
    void setUpAgain();
    // Main queue. A task whose `done` flag its work sets when it ends.
    struct TrackedTask {
        std::shared_ptr<platform::Task> task;
        std::shared_ptr<std::atomic<bool>> done;
    };
    static TrackedTask makeTask(std::function<void(std::stop_token)> work);
    // Main queue. Keeps the task until it ends; joins and drops those that ended.
    void retire(TrackedTask task);
    void reapRetired();

    platform::MainQueue& mainQueue_;
    APIClient& api_;
    Keychain& keychain_;
    platform::fileprovider::DomainManager& domains_;
    platform::dbus::NotificationCenter& notifications_;
    platform::Settings& settings_;
    platform::Clock& clock_;
    DesktopShortcut& shortcut_;

    // Held for the whole of refresh(), disable() and a show-on-desktop change.
    std::mutex operationMutex_;

    // Main queue only.
    std::optional<platform::Subscription> revokedObserver_;
    bool failedByHost_ = false;  // the status is `failed` because the host does not serve the domain
    std::shared_ptr<platform::Task> revocationProbe_;

    // A notice during a probe asks for one more probe rather than being lost.
    std::mutex probeMutex_;
    bool probeRunning_ = false;
    bool probeRequested_ = false;
    // Main queue only: tasks cancelled or left to end by themselves, until they end.
    std::vector<TrackedTask> retiredTasks_;
    std::shared_ptr<std::atomic<bool>> pollDone_;
    std::shared_ptr<std::atomic<bool>> probeDone_;
    // Requested by the destructor: ends every hop that has not started.
    std::stop_source stop_;
    // Made by the constructor, ended first by the destructor.
    platform::Subscription hostReports_;
};

}  // namespace tarvolin
