#pragma once
// Work a view starts and nobody awaits (a sign-out, a linking request, the
// expansion of a drop or of a Finder batch), and work a view let go of when it
// left the screen: it runs to its end, or to its stop, even when the view that
// started it is gone. The program stops and joins what is left when it quits.
//
// Threads: runDetached() from any thread; the work runs on a thread of its
// own and hops to the main queue itself. stopDetachedWork() on the GUI thread
// while the event loop still runs (a worker may be waiting for a hop).

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

namespace tarvolin {

// One detached work, seen from whoever started it: it can be asked to stop
// and says whether it ended; dropping the handle neither stops nor waits.
class DetachedHandle {
public:
    DetachedHandle() = default;
    DetachedHandle(std::stop_source stop, std::shared_ptr<const std::atomic<bool>> finished)
        : stop_(std::move(stop)), finished_(std::move(finished)) {}

    void requestStop() { stop_.request_stop(); }
    bool isFinished() const { return !finished_ || finished_->load(); }

private:
    std::stop_source stop_{std::nostopstate};
    std::shared_ptr<const std::atomic<bool>> finished_;
};

DetachedHandle runDetached(std::function<void(std::stop_token)> work);
// Requests stop of every detached work and waits for all of it, serving the
// main queue meanwhile.
void stopDetachedWork();

}  // namespace tarvolin
