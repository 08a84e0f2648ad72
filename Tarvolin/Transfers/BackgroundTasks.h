#pragma once
// Work that is started and never awaited (a transfer's run, a refresh after a
// completion), each on its own thread with a stop token. Threads that ended
// are joined at the next spawn; stopAll() requests stop on the others and
// waits for them, so the owner can go away safely. Its own lock: any thread,
// except that stopAll() must not be called from one of its own tasks.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarvolin {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;
    ~BackgroundTasks() { stopAll(); }

    void spawn(std::function<void(std::stop_token)> work);
    // Requests stop on every running task and waits until all have ended.
    void stopAll();

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };

    std::mutex mutex_;
    std::list<Entry> entries_;
};

} // namespace tarvolin
