#include "Vennacor/DriveDownloadWriter.h"

#include <cerrno>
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

}  // namespace

DriveDownloadWriter::DriveDownloadWriter(int descriptor, std::function<void(std::uint64_t)> landed)
    : descriptor_(descriptor), landed_(std::move(landed)), thread_([this] { run(); }) {}

DriveDownloadWriter::~DriveDownloadWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

int DriveDownloadWriter::write(std::string_view bytes, std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    if (error_) return error_;
    if (!wroteSinceFlush_ && !writing_ && queue_.empty() && filling_.bytes.empty()) {
        // The first bytes of a body: written here, so a reader waiting for them wakes one thread sooner.
        writing_ = true;
        lock.unlock();
        const int error = writeAll(descriptor_, bytes, offset);
        if (!error && landed_) landed_(offset + bytes.size());
        lock.lock();
        writing_ = false;
        wroteSinceFlush_ = true;
        if (error && !error_) error_ = error;
        changed_.notify_all();
        return error_;
    }
    const bool wasEmpty = filling_.bytes.empty();
    if (wasEmpty) {
        filling_.offset = offset;
        if (!spare_.empty()) {  // a written buffer again: its pages are already there
            filling_.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        filling_.bytes.reserve(batchBytes);
    }
    filling_.bytes.append(bytes);
    if (filling_.bytes.size() >= batchBytes) handOver(lock);
    else if (wasEmpty) changed_.notify_all();  // the thread takes it after gatherDelay at the latest
    return error_;
}

int DriveDownloadWriter::flush() {
    std::unique_lock lock(mutex_);
    if (!filling_.bytes.empty()) handOver(lock);
    changed_.wait(lock, [&] { return (queue_.empty() && !writing_) || error_; });
    wroteSinceFlush_ = false;
    return error_;
}

void DriveDownloadWriter::handOver(std::unique_lock<std::mutex>& lock) {
    // Out of the slot before the wait: the thread takes a piece left gathering there by itself, and an
    // emptied slot queued after it would be a piece at 0.
    Piece piece = std::move(filling_);
    filling_ = Piece{};
    changed_.wait(lock, [&] { return queuedBytes_ < queueLimit || error_; });
    if (error_) return;
    queuedBytes_ += piece.bytes.size();
    queue_.push_back(std::move(piece));
    changed_.notify_all();
}

bool DriveDownloadWriter::nextPiece(std::unique_lock<std::mutex>& lock, Piece& piece) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || !filling_.bytes.empty(); });
    if (queue_.empty()) {  // a piece still gathering: it may grow a little before it is written
        // Not the first of a body: a reader may be waiting for those very bytes.
        if (wroteSinceFlush_) changed_.wait_for(lock, gatherDelay, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty() && !filling_.bytes.empty()) {
            queuedBytes_ += filling_.bytes.size();
            queue_.push_back(std::move(filling_));
            filling_ = Piece{};
        }
    }
    if (stopping_ || queue_.empty()) return false;
    piece = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    return true;
}

void DriveDownloadWriter::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        Piece piece;
        if (!nextPiece(lock, piece)) continue;
        lock.unlock();
        const int error = writeAll(descriptor_, piece.bytes, piece.offset);
        if (!error && landed_) landed_(piece.offset + piece.bytes.size());
        lock.lock();
        writing_ = false;
        wroteSinceFlush_ = true;
        queuedBytes_ -= piece.bytes.size();
        if (spare_.size() < spareBuffers) {
            piece.bytes.clear();
            spare_.push_back(std::move(piece.bytes));
        }
        if (error && !error_) error_ = error;
        if (error_) queue_.clear();
        changed_.notify_all();
    }
}

}  // namespace vennacor
