#include "Tarvolin/Service/AuthService.h"

#include "Contract/TarvolinContract.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Log/Log.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#ifndef TARVOLIN_VERSION
#define TARVOLIN_VERSION "1.0"
#endif
#ifndef TARVOLIN_BUILD_NUMBER
#define TARVOLIN_BUILD_NUMBER "1"
#endif

namespace tarvolin {

namespace {

constexpr std::string_view cachedAccountKey = "cachedAccount";
// What a fact of the machine reads as when the system does not tell.
constexpr std::string_view unknownMachineFact = "Linux";

std::string keySaveFailure(Keychain::Status status) {
    return "La clé d’accès n’a pas pu être enregistrée dans le Trousseau (code " + std::to_string(status) + ").";
}

}  // namespace

AuthService::AuthService(platform::MainQueue& mainQueue, APIClient& api, Keychain& keychain, DriveDomain& drive,
                         platform::Settings& settings, platform::Clock& clock, platform::AddressOpener& opener,
                         const platform::SystemInfo& systemInfo)
    : mainQueue_(mainQueue),
      api_(api),
      keychain_(keychain),
      drive_(drive),
      settings_(settings),
      clock_(clock),
      opener_(opener),
      systemInfo_(systemInfo),
      keyringWait_(keychain, clock) {
    mainQueue_.runSync(
        [this] {
            drive_.setAuth(this);
            restoreDecided_ = state.subscribe([this](const State& value) {
                if (value.is<State::Restoring>() || value.is<State::WaitingForKeyring>()) return;
                for (auto& action : std::exchange(restoreWaiters_, {})) action();
            });
        },
        stop_.get_token());
}

AuthService::~AuthService() {
    std::vector<std::shared_ptr<platform::Task>> tasks;
    mainQueue_.runSync(
        [&] {
            *alive_ = false;
            drive_.setAuth(nullptr);
            restoreDecided_.reset();
            restoreWaiters_.clear();
            tasks.swap(retiredTasks_);
            if (pollTask.get()) tasks.push_back(pollTask.get());
            if (keyringTask_) tasks.push_back(keyringTask_);
        },
        stop_.get_token());
    // Hops still waiting give up, so the tasks joined below never wait on the queue.
    stop_.request_stop();
    for (auto& task : tasks) task->cancelAndWait();
}

void AuthService::setState(State value) {
    mainQueue_.runSync([&] { state = std::move(value); }, stop_.get_token());
}

void AuthService::retirePollTask(bool clearHandle) {
    auto& task = pollTask.get();
    if (!task) return;
    task->cancel();
    if (std::find(retiredTasks_.begin(), retiredTasks_.end(), task) == retiredTasks_.end())
        retiredTasks_.push_back(task);
    if (clearHandle) pollTask = nullptr;
}

// MARK: Restore, sign-out, revocation

AuthService::Account AuthService::cachedAccount() const {
    auto cached = settings_.dictionary(cachedAccountKey);
    if (cached) {
        auto email = cached->find("email");
        auto plan = cached->find("plan");
        if (email != cached->end() && plan != cached->end()) return {email->second, plan->second, std::nullopt};
    }
    return {std::string(placeholderEmail), "", std::nullopt};
}

void AuthService::restore() {
    bool first = false;
    mainQueue_.runSync(
        [&] {
            if (restoreStarted.get()) return;
            restoreStarted = true;
            first = true;
        },
        stop_.get_token());
    if (!first) return;

    auto found = keychain_.storedKey(contract::keyAccount);
    // Only a keyring that says there is no key signs out: one that cannot say keeps everything.
    if (found.unreadable()) return waitForKeyring(found.status);
    finishRestore(found.key);
}

void AuthService::finishRestore(const std::optional<std::string>& key) {
    if (!key) {
        setState({State::SignedOut{}});
        // A Drive left by an earlier account (its mount, its desktop link) goes with it.
        drive_.disable();
        return;
    }
    api_.setAPIKey(*key);

    try {
        auto me = api_.me();
        setState({State::SignedIn{{me.email, me.plan, me.drive}}});
        settings_.set(cachedAccountKey, platform::Settings::Dictionary{{"email", me.email}, {"plan", me.plan}});
    } catch (const APIError& error) {
        if (error.is<APIError::Unauthorized>()) {
            keychain_.deleteItems(contract::keyAccount);
            api_.setAPIKey(std::nullopt);
            setState({State::SignedOut{}});
            drive_.disable();
            return;
        }
        platform::log::logger("auth")->error("Restoring the account failed: {}", error.description());
        setState({State::SignedIn{cachedAccount()}});
    }
    drive_.refresh();
}

void AuthService::waitForKeyring(Keychain::Status status) {
    platform::log::logger("auth")->warn("The keyring cannot be read ({}): waiting for it", status);
    mainQueue_.runSync(
        [&] {
            state = State{State::WaitingForKeyring{status}};
            keyringTask_ =
                std::make_shared<platform::Task>([this, status](std::stop_token stop) { followKeyring(status, stop); });
        },
        stop_.get_token());
}

void AuthService::followKeyring(Keychain::Status status, std::stop_token stop) {
    auto found = keyringWait_.run(
        status,
        [this](Keychain::Status now) {
            mainQueue_.runSync(
                [&] {
                    if (state.get().is<State::WaitingForKeyring>()) state = State{State::WaitingForKeyring{now}};
                },
                stop_.get_token());
        },
        stop);
    if (!found) return;
    bool waiting = false;
    mainQueue_.runSync([&] { waiting = state.get().is<State::WaitingForKeyring>(); }, stop_.get_token());
    if (!waiting) return;
    platform::log::logger("auth")->info("The keyring can be read again");
    finishRestore(found->key);
}

void AuthService::retryKeyring() { keyringWait_.requestUnlock(); }

void AuthService::whenRestored(std::function<void()> action) {
    const auto& current = state.get();
    if (current.is<State::Restoring>() || current.is<State::WaitingForKeyring>())
        restoreWaiters_.push_back(std::move(action));
    else action();
}

void AuthService::signOut() {
    mainQueue_.runSync([&] { retirePollTask(true); }, stop_.get_token());
    drive_.disable();
    try {
        api_.revokeDevice();
    } catch (...) {
        // The local sign-out completes whatever the service answers.
    }
    keychain_.deleteItems(contract::keyAccount);
    api_.setAPIKey(std::nullopt);
    setState({State::SignedOut{}});
}

void AuthService::handleRevocation() {
    if (!state.get().is<State::SignedIn>()) return;
    retirePollTask(false);
    keychain_.deleteItems(contract::keyAccount);
    state = State{State::SignedOut{}};
    retiredTasks_.push_back(std::make_shared<platform::Task>([this](std::stop_token) {
        api_.setAPIKey(std::nullopt);
        drive_.disable();
    }));
}

// MARK: Device-code linking

std::string AuthService::deviceName() const { return systemInfo_.hostName().value_or(std::string(unknownMachineFact)); }

std::string AuthService::deviceModel() const {
    return systemInfo_.hardwareModel().value_or(std::string(unknownMachineFact));
}

std::string AuthService::osVersionString() const { return systemInfo_.operatingSystem(); }

std::string AuthService::appVersionString() {
    return std::string("orvessa pour Linux ") + TARVOLIN_VERSION + " (" + TARVOLIN_BUILD_NUMBER + ")";
}

bool AuthService::isOpenableAddress(std::string_view address) {
    auto parts = platform::http::parseURL(address);
    if (!parts || parts->host.empty()) return false;
    std::string scheme = parts->scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    // Plain http never leaves the machine on loopback: the local service serves its link page so.
    return scheme == "https" || (scheme == "http" && platform::http::isLoopbackHost(parts->host));
}

void AuthService::startLinking() {
    mainQueue_.runSync(
        [&] {
            if (pollTask.get()) pollTask.get()->cancel();
        },
        stop_.get_token());

    DeviceStartResponse answer;
    try {
        answer = api_.startDevice(deviceName(), deviceModel(), osVersionString(), appVersionString());
    } catch (...) {
        setState({State::SignedOut{}});
        return;
    }

    std::uint64_t linking = 0;
    bool shown = mainQueue_.runSync(
        [&] {
            linking = ++linkingGeneration_;
            state = State{State::Linking{{answer.userCode, answer.verificationURLComplete, {}}}};
        },
        stop_.get_token());
    if (!shown) return;
    // Only a secure web address, or one on this machine, reaches the browser.
    if (isOpenableAddress(answer.verificationURLComplete)) openAddress(answer.verificationURLComplete, linking);
    else platform::log::logger("auth")->error("Verification address refused: neither https nor http on loopback");

    auto task = std::make_shared<platform::Task>(
        [this, deviceCode = answer.deviceCode, interval = double(answer.interval), expiresIn = double(answer.expiresIn),
         linking](std::stop_token stop) { pollForToken(deviceCode, interval, expiresIn, linking, stop); });
    mainQueue_.runSync(
        [&] {
            retirePollTask(false);
            pollTask = task;
        },
        stop_.get_token());
}

void AuthService::pollForToken(const std::string& deviceCode, double interval, double expiresIn, std::uint64_t linking,
                               std::stop_token stop) {
    using Seconds = std::chrono::duration<double>;
    auto deadline = clock_.now() + std::chrono::duration_cast<platform::Clock::Duration>(Seconds(expiresIn));
    double current = interval;
    while (!stop.stop_requested() && clock_.now() < deadline) {
        clock_.sleepFor(std::chrono::duration_cast<platform::Clock::Duration>(Seconds(current)), stop);
        if (stop.stop_requested()) return;
        DeviceTokenPollResult result;
        try {
            // Not ended by "Annuler": a success on its way must reach us, so the device it linked can be forgotten.
            result = api_.pollDeviceToken(deviceCode, stop_.get_token());
        } catch (...) {
            continue;  // failures end only at the deadline
        }
        if (result.is<DeviceTokenPollResult::SlowDown>()) {
            current += 2;
        } else if (result.is<DeviceTokenPollResult::Denied>()) {
            setPollStatus({LinkingStatus::Denied{}}, linking);
            return;
        } else if (result.is<DeviceTokenPollResult::Expired>()) {
            setPollStatus({LinkingStatus::Expired{}}, linking);
            return;
        } else if (const auto* token = result.success()) {
            finishLinking(*token, linking, stop);
            return;
        }
    }
    setPollStatus({LinkingStatus::Expired{}}, linking);
}

void AuthService::finishLinking(const DeviceTokenSuccess& token, std::uint64_t linking, std::stop_token stop) {
    // From the save to its outcome, one poll at a time: the key a cancelled poll takes back is its own.
    std::lock_guard saving(keySaveMutex_);
    auto saved = keychain_.save(token.key, contract::keyAccount);
    if (saved != platform::keyring::status::success) {
        // A key that is not stored would be lost at the next launch: say so instead of signing in.
        platform::log::logger("auth")->error("Saving the key failed: {}", saved);
        setPollStatus({LinkingStatus::Failed{keySaveFailure(saved)}}, linking);
        forgetLinkedDevice(token.key);
        return;
    }
    // Cancelling runs on the main queue too: whichever comes first there decides, and a cancelled poll
    // changes nothing.
    bool signedIn = false;
    mainQueue_.runSync(
        [&] {
            if (!pollIsCurrent(linking, stop) || !state.get().is<State::Linking>()) return;
            api_.setAPIKey(token.key);
            state = State{State::SignedIn{{token.account.email, token.account.plan, std::nullopt}}};
            signedIn = true;
        },
        stop_.get_token());
    if (!signedIn) {
        // Stored for nothing: left there, it would sign in at the next launch.
        keychain_.deleteItems(contract::keyAccount);
        forgetLinkedDevice(token.key);
        return;
    }
    try {
        auto me = api_.me(stop);
        mainQueue_.runSync(
            [&] {
                if (pollIsCurrent(linking, stop)) state = State{State::SignedIn{{me.email, me.plan, me.drive}}};
            },
            stop_.get_token());
    } catch (...) {
        // The account stays as the token answer gave it.
    }
    if (!stop.stop_requested()) drive_.refresh();
}

// The service linked this computer with a key we do not keep: it must not list a device nobody uses.
void AuthService::forgetLinkedDevice(const std::string& key) {
    try {
        api_.revokeDevice(key, stop_.get_token());
    } catch (const std::exception& error) {
        platform::log::logger("auth")->error("Forgetting the linked device failed: {}", error.what());
    }
}

bool AuthService::pollIsCurrent(std::uint64_t linking, std::stop_token stop) const {
    return !stop.stop_requested() && linking == linkingGeneration_;
}

void AuthService::setPollStatus(LinkingStatus status, std::uint64_t linking) {
    mainQueue_.runSync(
        [&] {
            // A poll replaced by a newer linking no longer speaks for the screen.
            if (linking != linkingGeneration_) return;
            setLinkingStatus(std::move(status));
        },
        stop_.get_token());
}

void AuthService::cancelLinking() {
    retirePollTask(true);
    state = State{State::SignedOut{}};
}

void AuthService::setLinkingStatus(LinkingStatus status) {
    const auto* linking = state.get().as<State::Linking>();
    if (!linking) return;
    auto info = linking->info;
    info.status = std::move(status);
    state = State{State::Linking{std::move(info)}};
}

void AuthService::openVerificationAddress() {
    const auto* linking = state.get().as<State::Linking>();
    if (linking && isOpenableAddress(linking->info.verificationURL))
        openAddress(linking->info.verificationURL, linkingGeneration_);
}

void AuthService::openAddress(const std::string& address, std::uint64_t linking) {
    // The failure may come from the opener's own thread, long after (when the browser it started ends).
    auto failed = [this, queue = &mainQueue_, alive = alive_, linking](std::string reason) {
        queue->post([this, alive, linking, reason = std::move(reason)] {
            if (*alive) addressNotOpened(linking, reason);
        });
    };
    if (!opener_.open(address, failed)) failed("xdg-open could not be started");
}

void AuthService::addressNotOpened(std::uint64_t linking, const std::string& reason) {
    const auto* current = state.get().as<State::Linking>();
    if (linking != linkingGeneration_ || !current || current->info.addressNotOpened) return;
    // The screen says it: the journal keeps why, once per linking.
    platform::log::logger("auth")->info("The verification address did not open: {}", reason);
    auto info = current->info;
    info.addressNotOpened = true;
    state = State{State::Linking{std::move(info)}};
}

}  // namespace tarvolin
