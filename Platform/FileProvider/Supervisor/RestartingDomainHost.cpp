/*
 * Keeps domains served by starting their host again after growing waits, and ends a host that no
 * longer answers. The background task copies the roots under the mutex, probes them without it,
 * then takes it again to apply the answers, so a slow probe does not hold up start or stop. An
 * answer is served, not served, or none in time; the last has the host abandoned before it is
 * treated as lost. The inner start does run under the mutex, which stop() has to reckon with.
 */
#include "Platform/FileProvider/Supervisor/RestartingDomainHost.h"

#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/Log/Log.h"

#include <vector>

namespace platform::fileprovider {

namespace {
long long seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}
}  // namespace

RestartingDomainHost::RestartingDomainHost(DomainHost& inner, Clock& clock, Options options, Probe probe)
    : inner_(inner), clock_(clock), options_(options), probe_(std::move(probe)) {
    if (!probe_)
        probe_ = [this](const std::filesystem::path& root) -> std::optional<bool> {
            // The token lets the destructor cut a probe short; no state then comes back, just as
            // when the deadline passes.
            const auto state = mountpoint::stateWithin(root, options_.probeDeadline, ending_.get_token());
            if (!state) return std::nullopt;
            return *state == mountpoint::State::served;
        };
}

RestartingDomainHost::~RestartingDomainHost() {
    // Asked for before the wait below, which would otherwise last until the running probe meets
    // its deadline.
    ending_.request_stop();
    std::unique_ptr<Task> watcher;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the wait happens without the mutex, which the task may need to finish
        // its check.
        watcher = std::move(watcher_);
    }
    if (watcher) watcher->cancelAndWait();
}

void RestartingDomainHost::start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                                 const std::filesystem::path& dataFolder) {
    std::lock_guard lock(mutex_);
    // A fresh start forgets the earlier entry, and with it a delay that had grown.
    watched_.erase(domain.identifier);
    Watched entry{domain, userVisibleRoot, dataFolder};
    entry.delay = options_.firstDelay;
    ensureWatcher();
    try {
        inner_.start(domain, userVisibleRoot, dataFolder);
    } catch (const std::exception& error) {
        // The failed domain is kept as lost and the exception passed on: the caller learns of the
        // failure while the task goes on trying.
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
    // Simply waiting for the mutex could last as long as a restart in progress. When it is taken,
    // the inner host is stopped first without it, and only then is the mutex waited for.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) {
        // A restart may hold the lock, waiting for the program: it is ended first, so the wait ends.
        inner_.stop(identifier);
        lock.lock();
    }
    watched_.erase(identifier);
    // Needed even after the stop above: until the mutex was obtained, a start could still have
    // brought the host up. With the entry erased first, the task does not start it again
    // afterwards.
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
    std::vector<std::pair<std::string, std::filesystem::path>> roots;
    {
        std::lock_guard lock(mutex_);
        // Copies are taken because the table may change while the probes run.
        for (const auto& [identifier, entry] : watched_) roots.emplace_back(identifier, entry.root);
    }
    // Each probe bounded, and outside the lock.
    std::map<std::string, std::optional<bool>> answers;
    for (const auto& [identifier, root] : roots) answers[identifier] = probe_(root);
    if (ending_.stop_requested()) return;  // a probe cut short is no answer
    std::lock_guard lock(mutex_);
    // A domain added during the probes has no answer yet and waits for the next check; one removed
    // meanwhile is no longer in the table, so its answer is dropped.
    for (auto& [identifier, entry] : watched_)
        if (auto answer = answers.find(identifier); answer != answers.end()) apply(identifier, entry, answer->second);
}

void RestartingDomainHost::apply(const std::string& identifier, Watched& entry, std::optional<bool> served) {
    auto log = log::logger("drive");
    const auto now = clock_.monotonicNow();
    // An empty optional does not equal true, so a missing answer goes on to the steps below.
    if (served == true) {
        if (!entry.lost && now - entry.servedSince >= options_.stableAfter) entry.delay = options_.firstDelay;
        entry.lost = false;
        return;
    }
    if (!served) {
        log->error("The host of the domain {} has not answered at {} within {} ms: it is ended", identifier,
                   entry.root.string(), options_.probeDeadline.count());
        // The host is ended before any restart, then the entry takes the same path as one that
        // answered no. While answers stay missing, this happens again at each check.
        inner_.abandon(identifier);
    }
    if (!entry.lost) {
        entry.lost = true;
        entry.lostAt = now;
        log->warn("The host of the domain {} stopped serving {}; starting it again in {} s", identifier,
                  entry.root.string(), seconds(entry.delay));
        // The first failed probe only starts the wait; even with a delay of zero, the restart
        // comes at a later check.
        return;
    }
    if (now - entry.lostAt >= entry.delay) restart(identifier, entry);
}

void RestartingDomainHost::restart(const std::string& identifier, Watched& entry) {
    auto log = log::logger("drive");
    // Taken before the start, so the time a start takes counts towards the next wait: if one fails
    // after 30 s and the new delay is 20 s, the next is due at the following check.
    const auto now = clock_.monotonicNow();
    ++attempts_;
    std::optional<std::string> failure;
    try {
        inner_.start(entry.domain, entry.root, entry.data);
        log->info("The host of the domain {} was started again", identifier);
        entry.lost = false;
        entry.servedSince = now;
    } catch (const std::exception& error) {
        log->error("The host of the domain {} could not be started again: {}", identifier, error.what());
        entry.lostAt = now;
        failure = error.what();
    }
    // Told of both outcomes, with an empty failure for success, while the mutex is still held.
    // With a first delay of 5 s and a maximum of 30 s, the waits run 5, 10, 20, 30 and stay there
    // until the host has served long enough.
    if (observer_) observer_(identifier, failure);
    // Each attempt, successful or not, doubles the wait before the next one.
    entry.delay = std::min(entry.delay * 2, options_.maxDelay);
}

}  // namespace platform::fileprovider
