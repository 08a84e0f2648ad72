#pragma once
// Keeps each started domain served: wraps the host that starts the domain's
// program (FuseProcessHost) and watches its root; when the root is no longer
// served (the program died, its mount went away or went dead) or its start
// failed, it starts the program again after a back-off that doubles from
// `firstDelay` up to `maxDelay`, logs each loss, attempt and failure
// (category "drive") and tells the restart observer each outcome. A domain
// that stays served for `stableAfter` has its back-off reset. Never a tight
// loop: one probe per `checkInterval`, one attempt per back-off.
// A probe is given `probeDeadline`: a program that does not answer by then is
// hung, so it is ended at once (DomainHost::abandon), its mount taken away,
// and it is started again like a lost one. The probe runs outside the lock:
// a hung program never holds up a start or a stop.
//
// Threads: start() and stop() from any thread (DomainManager calls them under
// its lock); restarts run on the watcher's own task, serialised with them, and
// the observer is called there under the host's lock, so it must not call the
// host back. stop() ends the domain's program before it waits for anything,
// so a restart under way ends with it.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/FileProvider/Domains/DomainHost.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform::fileprovider {

class RestartingDomainHost final : public DomainHost {
public:
    struct Options {
        // Each probe is a statfs the domain's program must answer, so both programs wake for it.
        std::chrono::milliseconds checkInterval{std::chrono::seconds(5)};
        std::chrono::milliseconds firstDelay{std::chrono::seconds(1)};
        std::chrono::milliseconds maxDelay{std::chrono::minutes(5)};
        std::chrono::milliseconds stableAfter{std::chrono::minutes(1)};
        std::chrono::milliseconds probeDeadline{std::chrono::seconds(10)};
    };
    // Whether the root is served now (a live mount there by default); nullopt
    // when whatever serves it did not answer in time.
    using Probe = std::function<std::optional<bool>(const std::filesystem::path& root)>;

    RestartingDomainHost(DomainHost& inner, Clock& clock, Options options, Probe probe = {});
    // Stops watching (the inner host stops its programs itself).
    ~RestartingDomainHost() override;

    // A failed start is rethrown and the domain is watched all the same: it is
    // started again after the first back-off.
    void start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
               const std::filesystem::path& dataFolder) override;
    void stop(const std::string& identifier) override;
    void setRestartObserver(RestartObserver observer) override;

    // Restarts made so far (successful or not), for the tests.
    int restartAttempts() const;

private:
    struct Watched {
        Domain domain;
        std::filesystem::path root;
        std::filesystem::path data;
        std::chrono::milliseconds delay{0};
        Clock::MonotonicTime lostAt{};       // when it was found unserved
        Clock::MonotonicTime servedSince{};  // when it was last (re)started
        bool lost = false;
    };
    void watch(std::stop_token stop);
    void check();
    void apply(const std::string& identifier, Watched& entry, std::optional<bool> served);
    void restart(const std::string& identifier, Watched& entry);
    void ensureWatcher();

    DomainHost& inner_;
    Clock& clock_;
    Options options_;
    Probe probe_;
    std::stop_source ending_;  // the probes' wait ends with the host
    mutable std::mutex mutex_;  // guards everything below; held across inner start and stop
    RestartObserver observer_;
    std::map<std::string, Watched> watched_;
    int attempts_ = 0;
    std::unique_ptr<Task> watcher_;
};

}  // namespace platform::fileprovider
