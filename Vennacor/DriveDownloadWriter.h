#pragma once
// Writes a download's body into its file on a thread of its own, so that
// receiving (and decrypting) the next bytes overlaps with writing the last
// ones, and tells `landed` the end of each piece once it is in the file.
// Bytes are gathered up to `batchBytes` (fewer, larger writes, and one wake of
// the thread per batch on a fast link) or for `gatherDelay` at most (little
// latency on a slow one); the first piece of a body is written at once by the
// caller (the first byte a reader waits for); at most `queueLimit` bytes wait,
// then write() waits.
//
// Threads: write(), flush() and the destructor from one download thread;
// `landed` runs on the writer's thread, or on the caller's for the first piece.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vennacor {

class DriveDownloadWriter {
public:
    static constexpr std::size_t batchBytes = 1024 * 1024;
    static constexpr std::size_t queueLimit = 8 * 1024 * 1024;
    static constexpr std::chrono::milliseconds gatherDelay{1};
    static constexpr std::size_t spareBuffers = 2;

    // `descriptor` stays the caller's and must outlive the writer.
    DriveDownloadWriter(int descriptor, std::function<void(std::uint64_t end)> landed);
    // Waits for the piece being written; what still waits is dropped.
    ~DriveDownloadWriter();
    DriveDownloadWriter(const DriveDownloadWriter&) = delete;
    DriveDownloadWriter& operator=(const DriveDownloadWriter&) = delete;

    // Queues `bytes` for `offset` (each call continuing the last, or after a
    // flush, anywhere). The errno of a write that failed, else 0.
    int write(std::string_view bytes, std::uint64_t offset);
    // Waits until everything queued is in the file; the errno of a write that failed, else 0.
    int flush();

private:
    struct Piece {
        std::uint64_t offset = 0;
        std::string bytes;
    };

    void handOver(std::unique_lock<std::mutex>& lock);
    // On the thread: the next piece to write, marked as being written; false when there is none yet.
    bool nextPiece(std::unique_lock<std::mutex>& lock, Piece& piece);
    void run();

    const int descriptor_;
    const std::function<void(std::uint64_t)> landed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Piece filling_;                   // gathered, not yet handed over
    std::deque<Piece> queue_;         // handed over, waiting for the thread
    std::vector<std::string> spare_;  // written buffers kept for the next pieces
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool wroteSinceFlush_ = false;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace vennacor
