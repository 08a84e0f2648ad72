#pragma once
// The worker threads of one owner (the extension object, an enumerator): each
// piece of work runs on its own thread with its own stop source, and the owner's
// destruction waits for every piece still running, so no work outlives what it
// uses. Nothing is cancelled here: callers keep the stop source they want to
// cancel. Its own lock: any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vennacor {

class WorkerTasks {
public:
    WorkerTasks() = default;
    WorkerTasks(const WorkerTasks&) = delete;
    WorkerTasks& operator=(const WorkerTasks&) = delete;
    // Waits for every piece of work to end by itself.
    ~WorkerTasks();

    // Starts the work on a new thread; the returned source stops only that work.
    std::stop_source start(std::function<void(std::stop_token)> work);

private:
    struct Worker;
    void joinFinishedLocked();

    std::mutex mutex_;
    std::vector<std::shared_ptr<Worker>> workers_;
};

} // namespace vennacor
