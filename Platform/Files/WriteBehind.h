#pragma once
// A file written behind its owner's changes. The owner counts each change with
// changed(), which never waits on the disk, and a thread of this object calls
// `write` for the newest state, at most once per `interval`; writeNow() writes
// on the caller's thread unless the newest state is written already, and
// returns once it is (or the write was tried), telling which. `write` takes
// its snapshot under the owner's lock and writes outside it; it is never run
// twice at once and must not throw. A write that reports failure is not counted as written: the
// next writeNow() tries again, and so does the thread after `retryDelay`, until
// one succeeds. The destructor ends the thread and writes what is left.
// Its own locks: any thread; writeNow() must not be called while holding a lock
// that `write` takes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform::files {

class WriteBehind {
public:
    explicit WriteBehind(std::function<void()> write, std::chrono::milliseconds interval = {});
    // `write` returns whether the state reached the disk.
    WriteBehind(std::function<bool()> write, std::chrono::milliseconds interval,
                std::chrono::milliseconds retryDelay = std::chrono::seconds(1));
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void changed();
    // True once every change counted before the call is on disk; false when the write failed.
    bool writeNow();

private:
    // Writes unless the newest state is written; false when the write failed.
    bool writePending();
    void run(std::stop_token stop);

    const std::function<bool()> write_;
    const std::chrono::milliseconds interval_;
    const std::chrono::milliseconds retryDelay_;
    std::mutex mutex_;                     // guards the two versions
    std::condition_variable_any changes_;  // with `mutex_`: news for the thread
    std::uint64_t changeVersion_ = 0;      // bumped by every change
    std::uint64_t writtenVersion_ = 0;     // the newest version written
    bool threadIdle_ = false;              // the thread waits for a change, neither writing nor pausing
    std::mutex writeMutex_;                // one write at a time
    std::jthread thread_;                  // last: starts once the rest is made
};

}  // namespace platform::files
