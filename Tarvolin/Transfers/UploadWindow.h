#pragma once
// The window of a transfer's file uploads: one job per position, run on at
// most `width` threads of its own, the next position starting as a job ends.
// The first failure stops the other jobs (their stop token) and starts no
// more; the others' failures are dropped, and run() throws the first once
// every thread has ended. A stop of the caller's token stops the jobs too.
// Threads: run() on one caller thread; the jobs on the window's threads.

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace tarvolin {

class UploadWindow {
public:
    UploadWindow(std::size_t width, std::vector<std::size_t> positions, std::stop_token stop);
    UploadWindow(const UploadWindow&) = delete;
    UploadWindow& operator=(const UploadWindow&) = delete;

    // Starts the threads, then runs `meanwhile` on the calling thread (its
    // failure counts as a job's), then waits for every thread.
    void run(const std::function<void(std::size_t position, std::stop_token stop)>& job,
             const std::function<void()>& meanwhile);

private:
    // Under `mutex_`: the next position, unless a failure or the end came first.
    bool takeNext(std::size_t& position);
    void fail(std::exception_ptr failure);

    const std::size_t width_;
    const std::vector<std::size_t> positions_;
    std::stop_source group_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::exception_ptr firstFailure_;
};

}  // namespace tarvolin
