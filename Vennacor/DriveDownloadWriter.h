#pragma once
// Writes a download's body into its file, and tells `landed` the end of each
// piece once it is in the file. The head of a body (its first `batchBytes`) is
// written at once by the caller: the bytes readers wait for first, with no
// thread between. The rest goes through a ring to a thread of its own, started
// then, so that receiving (and decrypting) the next bytes overlaps with writing
// the last ones: the caller copies each piece in and goes on, with no lock, and
// wakes the writer's thread only when it sleeps and `batchBytes` wait (fewer,
// larger writes); that thread also takes what waits after `gatherDelay` (little
// latency on a slow link), and at once when a flush waits. At most `ringBytes`
// wait, then write() waits.
//
// Threads: write(), flush() and the destructor from one download thread;
// `landed` runs on the writer's thread, or on the caller's for a body's head.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vennacor {

class DriveDownloadWriter {
public:
    static constexpr std::size_t ringBytes = 8 * 1024 * 1024;
    static constexpr std::size_t batchBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds gatherDelay{1};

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
    static constexpr std::uint64_t nobody = UINT64_MAX;

    // On the download thread: waits until the writer has taken the ring up to `position`.
    void waitTaken(std::uint64_t position);
    // On the writer's thread: waits until the ring holds bytes up to `position`, `gatherDelay` at most when
    // `patient`; false once stopping.
    bool waitGiven(std::uint64_t position, bool patient);
    void run();

    const int descriptor_;
    const std::function<void(std::uint64_t)> landed_;
    const std::unique_ptr<char[]> ring_;
    // Positions count every byte through the ring since the start; the file offset is `fileStart_` + position.
    std::atomic<std::uint64_t> given_{0};      // the download thread's: bytes copied in
    std::atomic<std::uint64_t> taken_{0};      // the writer's: bytes in the file (or dropped after a failure)
    std::atomic<std::uint64_t> fileStart_{0};  // set by the download thread while the ring is empty
    std::atomic<int> error_{0};
    // What each thread sleeps for (`nobody` while awake); the other wakes it, once, when it gets there.
    std::atomic<std::uint64_t> writerWaitsFor_{nobody};
    std::atomic<std::uint64_t> downloadWaitsFor_{nobody};
    std::atomic<bool> hurry_{false};  // a flush or a full ring waits: write at once, no gathering
    std::atomic<bool> stopping_{false};
    bool wroteSinceFlush_ = false;  // the download thread's
    std::size_t headWritten_ = 0;   // the download thread's: bytes of the body's head it wrote itself
    std::uint64_t nextOffset_ = 0;  // the download thread's: where the bytes in the ring continue
    std::mutex sleep_;              // for the sleeps alone; never held while bytes move
    std::condition_variable writerWake_;
    std::condition_variable downloadWake_;
    std::thread thread_;  // the writer's; started by the download thread once the ring is first used
};

}  // namespace vennacor
