/*
 * Follows the extension's working set on a thread of its own. Each turn, started by the interval
 * or by signal(), asks for the changes since the last anchor, batch by batch, hands them to the
 * `apply` callback and stores the new anchor on disk so a later run can resume there. The
 * enumerator and the anchor are used by the thread alone until it is joined; the mutex guards only
 * the signal flag and the count of completed runs.
 */
#include "Platform/FileProvider/Host/HostWorkingSet.h"

#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"

#include <utility>

namespace platform::fileprovider {

// The thread starts during construction and uses the other members at once. Members are
// initialized in declaration order, so `thread_` has to stay declared after those its loop needs.
HostWorkingSet::HostWorkingSet(ReplicatedExtension& extension, HostExtensionCalls& calls,
                               std::filesystem::path anchorFile, std::chrono::milliseconds interval, Apply apply,
                               std::function<std::uint64_t()> askedAt)
    : extension_(extension),
      calls_(calls),
      anchorFile_(std::move(anchorFile)),
      interval_(interval),
      apply_(std::move(apply)),
      askedAt_(std::move(askedAt)),
      thread_([this](std::stop_token stop) { loop(stop); }) {}

HostWorkingSet::~HostWorkingSet() {
    thread_.request_stop();
    // Joined before the enumerator is invalidated, as a turn under way may still be using it.
    if (thread_.joinable()) thread_.join();
    if (enumerator_) enumerator_->invalidate();
}

void HostWorkingSet::signal() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    wake_.notify_all();
}

std::uint64_t HostWorkingSet::completedRuns() const {
    std::lock_guard lock(mutex_);
    return completedRuns_;
}

void HostWorkingSet::loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, stop, interval_, [&] { return signalled_; });
            if (stop.stop_requested()) return;
            // Cleared before the run, so a signal that arrives during it starts another turn,
            // while several signals before it share one.
            signalled_ = false;
        }
        if (run()) {
            std::lock_guard lock(mutex_);
            ++completedRuns_;
        }
    }
}

bool HostWorkingSet::run() {
    if (!enumerator_) {
        try {
            enumerator_ = extension_.enumerator(ItemIdentifier(workingSetContainerItemIdentifier));
        } catch (const ProviderError& error) {
            platform::log::logger("drive")->error("working set has no enumerator: {}", error.what());
            return false;
        }
    }
    if (!anchor_) {
        // Loaded once; later turns go on from the anchor in memory, even if it could not be saved.
        anchor_ = loadAnchor();
        anchorSaved_ = anchor_.has_value();
    }
    if (!anchor_) anchor_ = calls_.currentSyncAnchor(*enumerator_);
    if (!anchor_) return false;
    // A service that keeps saying "more" cannot hold the loop forever.
    for (int batch = 0; batch < 10000; ++batch) {
        // Taken before the request, so that whatever the host does while the answer is on its way
        // counts as later than this mark.
        const auto askedAt = askedAt_();
        auto changes = calls_.enumerateChanges(*enumerator_, *anchor_);
        if (changes.error) {
            // Cut short by the host's stop: nothing failed.
            if (calls_.cancelled()) return false;
            // Journal only: the next turn tries again, and a stop with files still open ends a turn this way too.
            if (std::exchange(failing_, changes.error) != changes.error)
                platform::log::logger("drive")->info("working set changes failed: errno {}", changes.error);
            return false;
        }
        if (std::exchange(failing_, 0) != 0) platform::log::logger("drive")->info("working set changes follow again");
        apply_(changes, askedAt);
        // An anchor that did not move is already on disk.
        if (changes.anchor != *anchor_ || !anchorSaved_) anchorSaved_ = saveAnchor(changes.anchor);
        anchor_ = changes.anchor;
        if (!changes.moreComing) return true;
    }
    // The batch limit was reached: the turn does not count as completed, and the next one goes on
    // from the anchor reached.
    return false;
}

std::optional<SyncAnchor> HostWorkingSet::loadAnchor() {
    try {
        if (auto text = files::readFile(anchorFile_)) return dataFromText(*text);
    } catch (const std::exception&) {
        // An unreadable anchor: start from the extension's current one.
    }
    return std::nullopt;
}

bool HostWorkingSet::saveAnchor(const SyncAnchor& anchor) {
    try {
        files::writeAtomically(anchorFile_, std::string(anchor.begin(), anchor.end()));
        return true;
    } catch (const std::exception& error) {
        platform::log::logger("drive")->warn("working set anchor not saved: {}", error.what());
        return false;
    }
}

}  // namespace platform::fileprovider
