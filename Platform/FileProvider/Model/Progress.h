#pragma once
// A progress object shared by the host and one operation: unit counts the
// operation advances, and a cancellation the host requests. Its own lock:
// any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

class Progress {
public:
    explicit Progress(std::int64_t totalUnitCount = 0) : total_(totalUnitCount) {}

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t units);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t units);

    // Marks the progress cancelled and runs the cancellation handler once,
    // on the calling thread, outside the lock.
    void cancel();
    bool isCancelled() const;
    // Runs at once (on the calling thread) when already cancelled.
    void setCancellationHandler(std::function<void()> handler);

private:
    mutable std::mutex mutex_;
    std::int64_t total_;
    std::int64_t completed_ = 0;
    bool cancelled_ = false;
    std::function<void()> cancellationHandler_;
};

using ProgressPointer = std::shared_ptr<Progress>;

}  // namespace platform::fileprovider
