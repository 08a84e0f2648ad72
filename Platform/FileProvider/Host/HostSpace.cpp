/*
 * Answers a look with the usage last known, and refreshes it with one question at a time.
 * changed() marks the figures stale, room() turns that mark into a question, and the callback
 * stores the answer in the shared state. stop() bars further questions and cancels the one under
 * way.
 */
#include "Platform/FileProvider/Host/HostSpace.h"

namespace platform::fileprovider {

HostSpace::HostSpace() : state_(std::make_shared<State>()) {}

void HostSpace::changed() {
    std::lock_guard lock(state_->mutex);
    state_->stale = true;
}

HostSpace::Room HostSpace::room(ReplicatedExtension& extension) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stale || state_->asking || state_->stopped) return roomOf(state_->usage);
        state_->stale = false;
        state_->asking = std::make_shared<Progress>();  // held until the real one is known
    }
    // A failed question keeps the figures known; the next change asks again.
    auto progress = extension.spaceUsage([state = state_](std::optional<ReplicatedExtension::SpaceUsage> usage) {
        // The question is put with the mutex free, because an answer given during the call locks
        // it here.
        std::lock_guard lock(state->mutex);
        if (usage) state->usage = usage;
        state->asking.reset();
    });
    std::unique_lock lock(state_->mutex);
    if (state_->asking) state_->asking = progress;  // not answered yet
    // stop() may have run during the call and cancelled just the placeholder, so the real question
    // is cancelled below, once unlocked.
    const bool cancel = state_->stopped && progress;
    const auto shown = roomOf(state_->usage);
    lock.unlock();
    if (cancel) progress->cancel();
    return shown;
}

void HostSpace::stop() {
    ProgressPointer asking;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        asking = state_->asking;
    }
    if (asking) asking->cancel();
}

HostSpace::Room HostSpace::roomOf(const std::optional<ReplicatedExtension::SpaceUsage>& usage) {
    if (!usage || usage->limit == 0) return {unknownRoom, unknownRoom};
    // Usage above the limit gives 0, not a wrapped unsigned value: limit 100 and used 120 show 0
    // free.
    return {usage->limit, usage->limit > usage->used ? usage->limit - usage->used : 0};
}

}  // namespace platform::fileprovider
