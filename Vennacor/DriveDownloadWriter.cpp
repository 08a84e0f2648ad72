#include "Vennacor/DriveDownloadWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace vennacor {

namespace {

int writeAll(int descriptor, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
        offset += static_cast<std::uint64_t>(wrote);
    }
    return 0;
}

// Wakes the thread that sleeps on `condition`, if one does (`waitsFor` holds what it waits for, else `nobody`).
// Claimed by exchange, so a run of pieces wakes it once; a sleeper stores its wait again before it sleeps again.
void wake(std::atomic<std::uint64_t>& waitsFor, std::uint64_t nobody, std::mutex& mutex,
          std::condition_variable& condition) {
    if (waitsFor.exchange(nobody) == nobody) return;
    { std::lock_guard lock(mutex); }  // the sleeper is in its wait, or has yet to look
    condition.notify_one();
}

}  // namespace

DriveDownloadWriter::DriveDownloadWriter(int descriptor, std::function<void(std::uint64_t)> landed)
    : descriptor_(descriptor),
      landed_(std::move(landed)),
      ring_(std::make_unique_for_overwrite<char[]>(ringBytes)) {}  // pages come as bytes land in them

DriveDownloadWriter::~DriveDownloadWriter() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
        std::lock_guard lock(sleep_);
        writerWake_.notify_all();
    }
    thread_.join();
}

int DriveDownloadWriter::write(std::string_view bytes, std::uint64_t offset) {
    if (const int error = error_.load()) return error;
    auto given = given_.load(std::memory_order_relaxed);
    const bool empty = taken_.load() == given;
    if (empty && (!wroteSinceFlush_ || (offset == nextOffset_ && headWritten_ < batchBytes))) {
        // The head of a body: written here, as it comes, so the readers waiting for it (and the programs
        // that read only it, then close) have it at once, without a wake of the writer's thread for each piece.
        wroteSinceFlush_ = true;
        headWritten_ += bytes.size();
        nextOffset_ = offset + bytes.size();
        if (const int error = writeAll(descriptor_, bytes, offset)) {
            int none = 0;
            error_.compare_exchange_strong(none, error);
            return error_.load();
        }
        if (landed_) landed_(offset + bytes.size());
        return 0;
    }
    if (empty) {
        fileStart_.store(offset - given, std::memory_order_relaxed);  // read by the writer after `given_`
    } else if (offset != nextOffset_) {
        // Not where the bytes in the ring go on: they go to the file first.
        if (const int error = flush()) return error;
        return write(bytes, offset);
    }
    nextOffset_ = offset + bytes.size();
    // Started with the first bytes past a head: a small file, or the head alone, never needs it.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    while (!bytes.empty()) {
        const auto room = ringBytes - (given - taken_.load());
        if (room == 0) {
            waitTaken(given + std::min(bytes.size(), ringBytes) - ringBytes);
            if (const int error = error_.load()) return error;
            continue;
        }
        const auto at = given % ringBytes;
        const auto length = std::min({room, bytes.size(), ringBytes - at});
        std::memcpy(ring_.get() + at, bytes.data(), length);
        bytes.remove_prefix(length);
        given += length;
        given_.store(given);
        if (given >= writerWaitsFor_.load()) wake(writerWaitsFor_, nobody, sleep_, writerWake_);
    }
    return error_.load();
}

int DriveDownloadWriter::flush() {
    const auto given = given_.load(std::memory_order_relaxed);
    if (taken_.load() < given) waitTaken(given);
    wroteSinceFlush_ = false;
    headWritten_ = 0;
    return error_.load();
}

void DriveDownloadWriter::waitTaken(std::uint64_t position) {
    hurry_ = true;
    wake(writerWaitsFor_, nobody, sleep_, writerWake_);  // ends a gathering wait
    const auto done = [&] { return taken_.load() >= position || error_.load() != 0; };
    std::unique_lock lock(sleep_);
    while (!done()) {
        downloadWaitsFor_ = position;
        if (done()) break;
        downloadWake_.wait(lock);
    }
    downloadWaitsFor_ = nobody;
    hurry_ = false;
}

bool DriveDownloadWriter::waitGiven(std::uint64_t position, bool patient) {
    const auto ready = [&] { return stopping_.load() || given_.load() >= position || (patient && hurry_.load()); };
    if (ready()) return !stopping_.load();
    const auto deadline = std::chrono::steady_clock::now() + gatherDelay;
    std::unique_lock lock(sleep_);
    while (!ready()) {
        writerWaitsFor_ = position;
        if (ready()) break;
        if (!patient) writerWake_.wait(lock);
        else if (writerWake_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    writerWaitsFor_ = nobody;
    return !stopping_.load();
}

void DriveDownloadWriter::run() {
    // Batch work: woken, it waits for a free processor rather than take the one receiving the next bytes.
    const sched_param priority{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &priority);
    std::uint64_t taken = 0;
    while (waitGiven(taken + 1, false)) {
        // A little waits: more may come at once, in one write and one wake.
        if (given_.load() - taken < batchBytes && !hurry_.load() && !waitGiven(taken + batchBytes, true)) return;
        const auto given = given_.load();
        const auto fileStart = fileStart_.load(std::memory_order_relaxed);
        while (taken < given && !stopping_.load()) {
            const auto at = taken % ringBytes;
            const auto length = std::min({given - taken, ringBytes - at, batchBytes});
            if (error_.load() == 0) {  // after a failure the bytes are dropped, so the download thread never waits
                const auto end = fileStart + taken + length;
                if (const int error = writeAll(descriptor_, {ring_.get() + at, length}, fileStart + taken)) {
                    int none = 0;
                    error_.compare_exchange_strong(none, error);
                } else if (landed_) {
                    landed_(end);
                }
            }
            taken += length;
            taken_.store(taken);
            if (taken >= downloadWaitsFor_.load()) wake(downloadWaitsFor_, nobody, sleep_, downloadWake_);
        }
    }
}

}  // namespace vennacor
