#pragma once
// Work a view runs on a worker thread with a stop token: the task attached to
// a view while it is shown, or a submit. cancel() only requests stop, because
// the worker may be waiting for a hop to the GUI thread; the destructor
// requests stop and waits for the end while still serving the GUI thread's
// queued work, so such a hop can finish instead of deadlocking.
//
// Threads: made, cancelled and destroyed on the GUI thread; the work runs on
// its own thread and must honour the token in every wait and load.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace tarvolin {

class ViewTask {
public:
    explicit ViewTask(std::function<void(std::stop_token)> work);
    ~ViewTask();
    ViewTask(const ViewTask&) = delete;
    ViewTask& operator=(const ViewTask&) = delete;

    void cancel();
    bool isFinished() const { return finished_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread_;
};

}  // namespace tarvolin
