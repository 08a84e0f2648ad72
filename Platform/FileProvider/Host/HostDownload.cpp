#include "Platform/FileProvider/Host/HostDownload.h"

#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/Log/Log.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace platform::fileprovider {

HostDownload::HostDownload(std::filesystem::path partialFile, Fetcher fetcher, std::function<void()> startedOver)
    : partialFile_(std::move(partialFile)),
      fetcher_(std::move(fetcher)),
      startedOverCallback_(std::move(startedOver)) {}

void HostDownload::start() { launchFetch(); }

void HostDownload::launchFetch() {
    std::error_code unknown;
    const auto kept = std::filesystem::file_size(partialFile_, unknown);
    {
        std::lock_guard lock(mutex_);
        fetchFrom_ = std::max(landed_, unknown ? 0 : static_cast<std::uint64_t>(kept));
    }
    auto self = shared_from_this();
    ReplicatedExtension::ContentsTarget target{partialFile_, [self](std::uint64_t bytes) { self->landed(bytes); },
                                               [self](std::uint64_t end) { return self->bound(end); }};
    setProgress(fetcher_(std::move(target), [self](int error) { self->ended(error); }));
}

void HostDownload::restart(std::unique_lock<std::mutex>& lock) {
    fetching_ = true;
    heldBack_ = false;
    lock.unlock();
    launchFetch();
    lock.lock();
}

void HostDownload::setProgress(ProgressPointer progress) {
    bool stopNow = false;
    {
        std::lock_guard lock(mutex_);
        progress_ = progress;
        stopNow = stopping_ && !ended_;
    }
    if (stopNow) progress->cancel();
}

void HostDownload::landed(std::uint64_t leadingBytes) {
    bool wentBack = false;
    {
        std::lock_guard lock(mutex_);
        wentBack = leadingBytes < landed_;
    }
    // Told before any reader hears of it, so no later open keeps the kernel's pages of the older bytes.
    if (wentBack && startedOverCallback_) startedOverCallback_();
    std::unique_lock lock(mutex_);
    wentBack = leadingBytes < landed_;
    // The answer's start alone (nothing landed yet) wakes nobody: the first bytes come a moment later.
    const bool wakes = wentBack || leadingBytes >= nextWake_;
    if (wentBack) startedOver_ = true;
    landed_ = leadingBytes;
    started_ = true;
    if (wakes) {
        nextWake_ = UINT64_MAX;  // the woken readers that still wait say again what they wait for
        changed_.notify_all();
    }
    if (wentBack) changed_.wait(lock, [&] { return activeReads_ == 0; });
}

void HostDownload::ended(int error) {
    if (error == 0) {
        try {
            HostContentStore::markComplete(partialFile_);
        } catch (const std::filesystem::filesystem_error& failure) {
            // Dropped from the store meanwhile (a newer version, or the item went): the bytes are
            // whole in the file the readers hold open, and are served to them, not stored.
            if (failure.code() != std::errc::no_such_file_or_directory) {
                platform::log::logger("drive")->error("a fetched file could not be marked whole: {}", failure.what());
                error = EIO;
            }
        } catch (const std::exception& failure) {
            platform::log::logger("drive")->error("a fetched file could not be marked whole: {}", failure.what());
            error = EIO;
        }
    }
    std::lock_guard lock(mutex_);
    fetching_ = false;
    changed_.notify_all();
    if (error != 0 && heldBack_ && !stopping_) return;  // a read past the kept bytes resumes it
    ended_ = true;
    error_ = error;
}

std::optional<std::uint64_t> HostDownload::bound(std::uint64_t end) {
    std::unique_lock lock(mutex_);
    const auto limit = [&] { return furthest_ >= streamingFrom ? UINT64_MAX : fetchFrom_ + leadBytes; };
    wanted_.wait_for(lock, idleStop, [&] { return stopping_ || end <= limit(); });
    if (!stopping_ && end <= limit()) return limit();
    heldBack_ = true;
    return std::nullopt;
}

void HostDownload::want(std::uint64_t end) {
    if (end <= furthest_) return;
    furthest_ = end;
    wanted_.notify_all();
}

bool HostDownload::waitWhile(std::unique_lock<std::mutex>& lock, std::uint64_t end, std::chrono::milliseconds idle) {
    const auto pending = [&] { return !ended_ && !startedOver_ && landed_ < end; };
    auto before = landed_;
    auto deadline = std::chrono::steady_clock::now() + idle;
    while (pending()) {
        if (!fetching_ && !stopping_) {
            restart(lock);
            continue;
        }
        // Said again after every wake: a wake clears it for all.
        nextWake_ = std::min(nextWake_, end);
        if (changed_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
        // Landing bytes wake nobody before `end`: progress alone keeps the wait going.
        if (landed_ == before) return !pending();
        before = landed_;
        deadline = std::chrono::steady_clock::now() + idle;
    }
    return true;
}

int HostDownload::beginRead(std::uint64_t end, std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex_);
    want(end);
    if (!waitWhile(lock, end, idle)) return ETIMEDOUT;
    if (ended_ && error_ != 0 && !started_) return error_;
    // After a failure the file may have been emptied: none of it is served any more.
    if (startedOver_ || (ended_ && error_ != 0)) return EIO;
    ++activeReads_;
    return 0;
}

void HostDownload::endRead() {
    std::lock_guard lock(mutex_);
    if (--activeReads_ == 0) changed_.notify_all();
}

int HostDownload::waitEnded(std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex_);
    want(UINT64_MAX);
    const auto held = [&] { return !fetching_ && !stopping_; };
    while (!ended_) {
        if (held()) {
            restart(lock);
            continue;
        }
        const auto before = landed_;
        // Bytes wake nobody here: after `idle`, progress alone keeps the wait going.
        if (!changed_.wait_for(lock, idle, [&] { return ended_ || held(); }) && landed_ == before) return ETIMEDOUT;
    }
    return error_;
}

bool HostDownload::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool HostDownload::hasStartedOver() const {
    std::lock_guard lock(mutex_);
    return startedOver_;
}

std::uint64_t HostDownload::landedBytes() const {
    std::lock_guard lock(mutex_);
    return landed_;
}

bool HostDownload::isStopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void HostDownload::addReader() {
    std::lock_guard lock(mutex_);
    ++readers_;
}

void HostDownload::removeReader() {
    {
        std::lock_guard lock(mutex_);
        if (--readers_ > 0 || ended_) return;
    }
    stop();
}

void HostDownload::stop() {
    ProgressPointer progress;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        stopping_ = true;
        wanted_.notify_all();
        if (!fetching_) {  // held back earlier: nothing runs, so it ends here
            ended_ = true;
            error_ = ECANCELED;
            changed_.notify_all();
            return;
        }
        progress = progress_;
    }
    if (progress) progress->cancel();
}

}  // namespace platform::fileprovider
