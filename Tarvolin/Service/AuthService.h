#pragma once
// The application's account state: whether a key is held, whose account it
// is, and whether a device-code linking runs. The one place that gives the
// key to the API client and takes it away, and with the Drive domain manager
// the one writer of the key items.
//
// Threads: a main-queue model. Its observed fields are read and written on
// the main queue. restore(), signOut() and startLinking() are blocking calls
// made on a worker; they hop to the main queue for every read and write of
// the state. handleRevocation(), cancelLinking(), setLinkingStatus() and
// openVerificationAddress() run on the main queue. A restore that meets a
// keyring it cannot read hands over to a task of its own that waits for the
// keyring and finishes the restore. The device-token poll runs
// on its own task; its success signs in on the main queue, only if the poll
// was not cancelled before (a cancelled poll takes its stored key back and
// has the service forget the device; a request in flight is let finish for
// that, and only the destructor ends it). Once
// the destructor has made its own hop, hops of workers give up rather than
// wait on a queue that may have stopped.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observed.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Desktop/AddressOpener.h"
#include "Platform/Settings/Settings.h"
#include "Platform/System/SystemInfo.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Service/DriveUsage.h"
#include "Tarvolin/Service/Keychain.h"
#include "Tarvolin/Service/KeyringWait.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tarvolin {

class AuthService {
public:
    struct Account {
        std::string email;
        std::string plan;  // empty in the placeholder account
        std::optional<DriveUsage> drive;
        bool operator==(const Account&) const = default;
    };

    struct LinkingStatus {
        struct Failed {
            std::string message;
            bool operator==(const Failed&) const = default;
        };
        struct Waiting {
            bool operator==(const Waiting&) const = default;
        };
        struct Denied {
            bool operator==(const Denied&) const = default;
        };
        struct Expired {
            bool operator==(const Expired&) const = default;
        };
        // The first alternative is the default: a new linking waits.
        std::variant<Waiting, Failed, Denied, Expired> value;
        template <class Kind>
        bool is() const {
            return std::holds_alternative<Kind>(value);
        }
        bool operator==(const LinkingStatus&) const = default;
    };

    struct LinkingInfo {
        std::string userCode;
        std::string verificationURL;  // the complete address, carrying the code
        LinkingStatus status;
        // Opening verificationURL failed (no browser): the screen shows the address to copy.
        bool addressNotOpened = false;
        bool operator==(const LinkingInfo&) const = default;
    };

    struct State {
        struct Linking {
            LinkingInfo info;
            bool operator==(const Linking&) const = default;
        };
        struct SignedIn {
            Account account;
            bool operator==(const SignedIn&) const = default;
        };
        struct Restoring {
            bool operator==(const Restoring&) const = default;
        };
        struct SignedOut {
            bool operator==(const SignedOut&) const = default;
        };
        // The restore found a keyring it cannot read (locked, its prompt
        // dismissed, its service absent, a time-out), with that status: nothing
        // is signed out or removed, and the restore goes on once it can be read.
        struct WaitingForKeyring {
            Keychain::Status status = platform::keyring::status::interactionNotAllowed;
            bool operator==(const WaitingForKeyring&) const = default;
        };
        // The first alternative is the default: a new service is restoring.
        std::variant<Restoring, Linking, SignedIn, SignedOut, WaitingForKeyring> value;
        template <class Kind>
        bool is() const {
            return std::holds_alternative<Kind>(value);
        }
        template <class Kind>
        const Kind* as() const {
            return std::get_if<Kind>(&value);
        }
        bool operator==(const State&) const = default;
    };

    // What the account service needs of the Drive domain manager. refresh()
    // and disable() block and are called on a worker; setAuth() on the main queue.
    class DriveDomain {
    public:
        virtual ~DriveDomain() = default;
        virtual void refresh() = 0;
        virtual void disable() = 0;
        virtual void setAuth(AuthService* auth) = 0;
    };

    // Placeholder e-mail of an account read that failed with nothing cached.
    static constexpr std::string_view placeholderEmail = "Compte connecté";

    // Call on the main queue; registers itself as the Drive manager's auth.
    AuthService(platform::MainQueue& mainQueue, APIClient& api, Keychain& keychain, DriveDomain& drive,
                platform::Settings& settings, platform::Clock& clock, platform::AddressOpener& opener,
                const platform::SystemInfo& systemInfo);
    // Call off the main queue; cancels and waits for its tasks.
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    platform::Observed<State> state{State{}};
    platform::Observed<std::shared_ptr<platform::Task>> pollTask;
    platform::Observed<bool> restoreStarted{false};

    APIClient& api() { return api_; }

    // Worker. Once per process: from restoring to signed in or signed out;
    // or to waiting for the keyring, which a task of the service's follows
    // until the keyring answers, then goes on with the restore.
    void restore();
    // Any thread. While waiting for the keyring: asks it to unlock (its prompt) and reads again.
    void retryKeyring();
    // Main queue. Runs `action` now when the restore has decided (the state is
    // neither restoring nor waiting for the keyring), else on the main queue as soon as it has.
    void whenRestored(std::function<void()> action);
    // Worker. The user's sign-out; never fails.
    void signOut();
    // Main queue. Local sign-out after the service refused the key.
    void handleRevocation();

    // Worker. Asks for a device code and starts the poll.
    void startLinking();
    // Main queue. Cancels the poll and signs out.
    void cancelLinking();
    // Main queue. Replaces the status of the current linking; nothing in other states.
    void setLinkingStatus(LinkingStatus status);
    // Main queue. Opens the current linking's address again, only when it is openable (below). An opening
    // that fails, at once or later, marks the linking's addressNotOpened (and is logged once per linking).
    void openVerificationAddress();

    // The device description sent when linking.
    std::string deviceName() const;
    std::string deviceModel() const;
    std::string osVersionString() const;
    static std::string appVersionString();

    // True for an absolute https address with a host, or an http one whose host is loopback.
    static bool isOpenableAddress(std::string_view address);

private:
    void pollForToken(const std::string& deviceCode, double interval, double expiresIn, std::uint64_t linking,
                      std::stop_token stop);
    void finishLinking(const DeviceTokenSuccess& token, std::uint64_t linking, std::stop_token stop);
    // Worker. Asks the service to forget the device of a key that is not kept; failures are logged.
    void forgetLinkedDevice(const std::string& key);
    // Main queue: the poll was neither cancelled nor replaced by a newer linking.
    bool pollIsCurrent(std::uint64_t linking, std::stop_token stop) const;
    void setPollStatus(LinkingStatus status, std::uint64_t linking);
    void setState(State value);
    // Worker. The restore once the key items have answered: with no key, signed out; else the account read.
    void finishRestore(const std::optional<std::string>& key);
    // Worker. Shows the wait and starts the task that follows the keyring.
    void waitForKeyring(Keychain::Status status);
    void followKeyring(Keychain::Status status, std::stop_token stop);
    // Any thread. Opens the address of the linking `linking`; a failure comes back to addressNotOpened().
    void openAddress(const std::string& address, std::uint64_t linking);
    // Main queue. The address of that linking did not open: logged, and shown while it is the current linking.
    void addressNotOpened(std::uint64_t linking, const std::string& reason);
    // Main queue: cancels the poll task without waiting and keeps it for the destructor to join.
    void retirePollTask(bool clearHandle);
    Account cachedAccount() const;

    platform::MainQueue& mainQueue_;
    APIClient& api_;
    Keychain& keychain_;
    DriveDomain& drive_;
    platform::Settings& settings_;
    platform::Clock& clock_;
    platform::AddressOpener& opener_;
    const platform::SystemInfo& systemInfo_;

    KeyringWait keyringWait_;
    std::stop_source stop_;    // ends hops to the main queue once the service goes away
    std::mutex keySaveMutex_;  // a successful poll's key save, held until the sign-in or the cancel decided

    // Main queue only.
    std::uint64_t linkingGeneration_ = 0;
    std::vector<std::shared_ptr<platform::Task>> retiredTasks_;
    std::shared_ptr<platform::Task> keyringTask_;
    // False from the destructor's hop on: an opening's late failure, posted to the main queue, then does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::function<void()>> restoreWaiters_;
    platform::Subscription restoreDecided_;
};

}  // namespace tarvolin
