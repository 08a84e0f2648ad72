/*
 * Wraps another domain host and starts a domain again when its root is no longer served. start
 * records each domain with its paths and its current delay; a background task then probes the
 * recorded roots at a fixed interval, marks a root lost at the first failed probe and calls the
 * inner start once the delay has passed. One mutex is held across the table and the inner calls,
 * so a restart never overlaps a start or a stop.
 */
#include "Platform/FileProvider/RestartingDomainHost.h"

#include "Platform/FileProvider/MountPoint.h"
#include "Platform/Log/Log.h"

namespace platform::fileprovider {

namespace {
long long seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}
}  // namespace

RestartingDomainHost::RestartingDomainHost(DomainHost& inner, Clock& clock, Options options, Probe probe)
    : inner_(inner),
      clock_(clock),
      options_(options),
      probe_(probe ? std::move(probe) : Probe([](const std::filesystem::path& root) {
          // A dead connection and a plain folder both count as not served.
          return mountpoint::state(root) == mountpoint::State::served;
      })) {}

RestartingDomainHost::~RestartingDomainHost() {
    std::unique_ptr<Task> watcher;
    {
        std::lock_guard lock(mutex_);
        // The task is taken out under the lock but waited for outside it: check() needs the same
        // mutex, and waiting with it held could block both for good.
        watcher = std::move(watcher_);
    }
    if (watcher) watcher->cancelAndWait();
}

void RestartingDomainHost::start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                                 const std::filesystem::path& dataFolder) {
    std::lock_guard lock(mutex_);
    watched_.erase(domain.identifier);
    Watched entry{domain, userVisibleRoot, dataFolder};
    entry.delay = options_.firstDelay;
    // The task may begin at once, but its check cannot see the table before this method lets go of
    // the mutex.
    ensureWatcher();
    try {
        inner_.start(domain, userVisibleRoot, dataFolder);
    } catch (const std::exception& error) {
        // A domain whose first start fails stays in the table as lost, so the task tries it again
        // although the caller gets the exception. Only stop() or a new start() takes the entry
        // away.
        entry.lost = true;
        entry.lostAt = clock_.monotonicNow();
        log::logger("drive")->warn("The host of the domain {} could not be started: {}; starting it again in {} s",
                                   domain.identifier, error.what(), seconds(entry.delay));
        watched_[domain.identifier] = std::move(entry);
        throw;
    }
    entry.servedSince = clock_.monotonicNow();
    watched_[domain.identifier] = std::move(entry);
}

void RestartingDomainHost::ensureWatcher() {
    if (!watcher_) watcher_ = std::make_unique<Task>([this](std::stop_token stop) { watch(stop); });
}

void RestartingDomainHost::setRestartObserver(RestartObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void RestartingDomainHost::stop(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    // Erasing and stopping under one lock keeps a check from starting the domain again in between.
    watched_.erase(identifier);
    inner_.stop(identifier);
}

int RestartingDomainHost::restartAttempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

void RestartingDomainHost::watch(std::stop_token stop) {
    while (clock_.sleepFor(options_.checkInterval, stop)) check();
}

void RestartingDomainHost::check() {
    std::lock_guard lock(mutex_);
    auto log = log::logger("drive");
    const auto now = clock_.monotonicNow();
    for (auto& [identifier, entry] : watched_) {
        if (probe_(entry.root)) {
            // The delay goes back to its first value only after a long enough time of serving, so
            // a host that keeps failing soon after each start still meets growing waits.
            if (!entry.lost && now - entry.servedSince >= options_.stableAfter) entry.delay = options_.firstDelay;
            // A root that is served again by itself cancels the pending restart.
            entry.lost = false;
            continue;
        }
        if (!entry.lost) {
            entry.lost = true;
            entry.lostAt = now;
            log->warn("The host of the domain {} stopped serving {}; starting it again in {} s", identifier,
                      entry.root.string(), seconds(entry.delay));
            continue;
        }
        // Time is only looked at once per check: with checks every 5 s and a delay of 2 s, a loss
        // noted at 0 s leads to a restart at about 5 s.
        if (now - entry.lostAt < entry.delay) continue;
        ++attempts_;
        std::optional<std::string> failure;
        try {
            inner_.start(entry.domain, entry.root, entry.data);
            log->info("The host of the domain {} was started again", identifier);
            entry.lost = false;
            entry.servedSince = now;
        } catch (const std::exception& error) {
            log->error("The host of the domain {} could not be started again: {}", identifier, error.what());
            // The next wait counts from this check. With a first delay of 1 s and a maximum of 8
            // s, the waits are 1, 2, 4, 8 and then 8 s again.
            entry.lostAt = now;
            failure = error.what();
        }
        // An empty failure means success. The observer runs with the mutex held, so a slow one
        // holds up start, stop and the remaining domains.
        if (observer_) observer_(identifier, failure);
        // Each attempt, successful or not, doubles the wait before the next one.
        entry.delay = std::min(entry.delay * 2, options_.maxDelay);
    }
}

}  // namespace platform::fileprovider
