#include "Vennacor/WorkerTasks.h"

#include <atomic>
#include <utility>

namespace vennacor {

struct WorkerTasks::Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
};

WorkerTasks::~WorkerTasks() {
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(mutex_);
        workers = std::move(workers_);
    }
    for (auto& worker : workers) {
        // An owner released from inside its own work cannot wait for itself.
        if (worker->thread.get_id() == std::this_thread::get_id())
            worker->thread.detach();
        else if (worker->thread.joinable())
            worker->thread.join();
    }
}

void WorkerTasks::joinFinishedLocked() {
    std::erase_if(workers_, [](const std::shared_ptr<Worker>& worker) {
        if (!worker->finished.load()) return false;
        if (worker->thread.joinable()) worker->thread.join();
        return true;
    });
}

std::stop_source WorkerTasks::start(std::function<void(std::stop_token)> work) {
    std::stop_source source;
    auto worker = std::make_shared<Worker>();
    std::lock_guard lock(mutex_);
    joinFinishedLocked();
    // The thread keeps its own record alive, also when the owner let it go on alone.
    worker->thread = std::thread([work = std::move(work), token = source.get_token(), worker] {
        work(token);
        worker->finished.store(true);
    });
    workers_.push_back(std::move(worker));
    return source;
}

} // namespace vennacor
