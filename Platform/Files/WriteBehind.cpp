#include "Platform/Files/WriteBehind.h"

#include <algorithm>
#include <utility>

namespace platform::files {

WriteBehind::WriteBehind(std::function<void()> write, std::chrono::milliseconds interval)
    : WriteBehind(std::function<bool()>([write = std::move(write)] {
                      write();
                      return true;
                  }),
                  interval) {}

WriteBehind::WriteBehind(std::function<bool()> write, std::chrono::milliseconds interval,
                         std::chrono::milliseconds retryDelay)
    : write_(std::move(write)),
      interval_(interval),
      retryDelay_(retryDelay),
      thread_([this](std::stop_token stop) { run(stop); }) {}

WriteBehind::~WriteBehind() {
    thread_.request_stop();
    thread_.join();
    writeNow();  // what the thread had not reached yet
}

void WriteBehind::changed() {
    bool idle = false;
    {
        std::lock_guard lock(mutex_);
        ++changeVersion_;
        idle = threadIdle_;
    }
    // A thread writing or pausing sees the change when it is done: waking it for each one
    // would only cost a busy writer a switch per change.
    if (idle) changes_.notify_one();
}

bool WriteBehind::writeNow() { return writePending(); }

bool WriteBehind::writePending() {
    // Waits for a write under way: its snapshot may predate the caller's change.
    std::lock_guard writing(writeMutex_);
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        if (writtenVersion_ == changeVersion_) return true;
        version = changeVersion_;
    }
    // A failed write returns to the caller all the same, so none waits for ever; the version stays unwritten.
    if (!write_()) return false;
    std::lock_guard lock(mutex_);
    writtenVersion_ = std::max(writtenVersion_, version);
    return true;
}

void WriteBehind::run(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            threadIdle_ = true;
            const bool changed = changes_.wait(lock, stop, [&] { return writtenVersion_ != changeVersion_; });
            threadIdle_ = false;
            if (!changed) return;
        }
        // Changes are coalesced: a burst of them costs one write per interval; a failure waits before trying again.
        const auto pause = writePending() ? interval_ : retryDelay_;
        if (pause <= std::chrono::milliseconds::zero()) continue;
        std::unique_lock lock(mutex_);
        changes_.wait_for(lock, stop, pause, [] { return false; });
        if (stop.stop_requested()) return;
    }
}

}  // namespace platform::files
