#pragma once
// Waits for a keyring that could not be read (locked, its prompt dismissed,
// its service not on the bus yet, a time-out) to answer for the stored API
// key. It asks the keyring to unlock, with the keyring's own prompt, the
// first time it finds it locked and again each time requestUnlock() asks;
// and it reads the key again after each prompt, each time the keyring says
// it may have become readable (its service came onto the bus, a collection
// was unlocked), and every retryPeriod, for a keyring that says nothing when
// it answers again.
//
// Threads: run() blocks its calling task; requestUnlock() from any thread.

#include "Platform/Concurrency/Clock.h"
#include "Tarvolin/Service/Keychain.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarvolin {

class KeyringWait {
public:
    static constexpr std::chrono::seconds retryPeriod{30};

    KeyringWait(Keychain& keychain, platform::Clock& clock) : keychain_(keychain), clock_(clock) {}
    KeyringWait(const KeyringWait&) = delete;
    KeyringWait& operator=(const KeyringWait&) = delete;

    // From the unreadable `status` the caller met, until the stored key reads
    // as found or as absent: that answer; nullopt once `stop` is requested.
    // `unreadable` hears the status of every read that still could not be made.
    std::optional<Keychain::Lookup> run(Keychain::Status status,
                                        const std::function<void(Keychain::Status)>& unreadable, std::stop_token stop);

    // The user asks again: the keyring's prompt comes up before the next read, at once.
    void requestUnlock();

private:
    static bool isLocked(Keychain::Status status);
    void changed();
    // Sleeps until a change, a request, the retry period or the stop; nullopt
    // when stopped, else whether an unlock was asked for.
    std::optional<bool> waitForChange(std::stop_token stop);

    Keychain& keychain_;
    platform::Clock& clock_;
    std::mutex mutex_;  // guards the three below
    bool changed_ = false;
    bool unlockRequested_ = false;
    std::stop_source* sleep_ = nullptr;  // ends the current sleep early
};

}  // namespace tarvolin
