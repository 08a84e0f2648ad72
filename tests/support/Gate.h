#pragma once
// Holds requests of the fake service until the test opens it; opens itself
// when it goes away so the server can stop, and waits for every request still
// inside pass() to leave it first. Any thread.

#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
public:
    ~Gate() {
        std::unique_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return waiting_ == 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
        // Under the lock: the destructor may end the gate once it can take the lock.
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

}  // namespace testsupport
