#pragma once
// One item's contents streaming into its partial file in the content store,
// shared by the handles that read it while it lands. The fetch reports how
// many leading bytes landed and how it ended; a reader waits only until its
// range has landed. A whole file is renamed to its version's name before any
// reader hears of the end, so a partial file is never taken for a whole one.
//
// A fetch takes `leadBytes` past where it starts, and more only once a read
// asked past `streamingFrom`: then without bound. Held back for `idleStop`
// with nobody wanting more, it stops and keeps its bytes; a read past them
// starts a new fetch, which resumes there. The fetch stops for good when the
// last reader leaves before the end; its bytes stay for a later resume. A
// fetch that finds the stored object changed under bytes readers could take
// starts over: every later read of this download fails, never mixing two
// objects, and `startedOver` hears it at once.
//
// Threads: its own lock; any thread. The fetch's calls come from the
// extension's threads, the waits from FUSE threads.

#include "Platform/FileProvider/Model/Progress.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

class HostDownload : public std::enable_shared_from_this<HostDownload> {
public:
    // A program that reads only the head of a file (a type sniffer, `head`) costs no more than this.
    static constexpr std::uint64_t leadBytes = 1024 * 1024;
    // Past the kernel's read-ahead of a small first read, and below `leadBytes`
    // by more than a read: a reader that gets here streams the file.
    static constexpr std::uint64_t streamingFrom = 512 * 1024;
    static constexpr std::chrono::seconds idleStop{1};

    // Starts one fetch into the partial file: the target to hand to the
    // extension, and what to tell of its end (0: the file is whole, else an errno).
    using Fetcher =
        std::function<ProgressPointer(ReplicatedExtension::ContentsTarget target, std::function<void(int)> ended)>;

    // `startedOver` is called on the fetch's thread, under no lock of this object.
    HostDownload(std::filesystem::path partialFile, Fetcher fetcher, std::function<void()> startedOver = {});

    const std::filesystem::path& partialFile() const { return partialFile_; }
    // Starts the first fetch (once: a new download counts as fetching from the first).
    void start();

    // A read of bytes below `end`: 0 once they landed or the file is whole,
    // and the read then counts until endRead(); the fetch's errno when it
    // failed before its first bytes, EIO once it failed later or started over
    // (its bytes may be gone); ETIMEDOUT when nothing landed for `idle`.
    int beginRead(std::uint64_t end, std::chrono::milliseconds idle);
    void endRead();
    // Wants every byte and waits for the end of the fetch; its errno, or
    // ETIMEDOUT when nothing landed for `idle`.
    int waitEnded(std::chrono::milliseconds idle);

    bool hasEnded() const;
    bool isStopping() const;
    // Its bytes went back: what it served may be of another object than what it now holds.
    bool hasStartedOver() const;
    // How many leading bytes of the partial file hold the contents now.
    std::uint64_t landedBytes() const;
    void addReader();
    // The last reader leaving before the end stops the fetch.
    void removeReader();
    // Stops the fetch whoever reads it (the host is stopping).
    void stop();

private:
    void launchFetch();
    // A fetch held back earlier: a new one resumes after the kept bytes.
    void restart(std::unique_lock<std::mutex>& lock);
    void setProgress(ProgressPointer progress);
    // From the fetch. Fewer bytes than before (the fetch starts over, or its
    // bytes cannot be used) returns once no read is being served, so the
    // fetch may then empty the file under no reader.
    void landed(std::uint64_t leadingBytes);
    // 0: the partial file is whole (it is marked so here); else the errno of the failure.
    void ended(int error);
    // The fetch's bound (ReplicatedExtension::ContentsTarget::bound).
    std::optional<std::uint64_t> bound(std::uint64_t end);
    void want(std::uint64_t end);
    // Waits until `landed_` reaches `end` or the fetch ends, giving up after `idle` without a new byte.
    bool waitWhile(std::unique_lock<std::mutex>& lock, std::uint64_t end, std::chrono::milliseconds idle);

    const std::filesystem::path partialFile_;
    const Fetcher fetcher_;
    const std::function<void()> startedOverCallback_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // readers: bytes landed, or the fetch ended
    std::condition_variable wanted_;   // a held-back fetch: readers want more, or it stops
    ProgressPointer progress_;
    std::uint64_t landed_ = 0;
    std::uint64_t furthest_ = 0;   // the furthest end a read asked for
    std::uint64_t fetchFrom_ = 0;  // where the running fetch started, about
    // The least end a reader waits for: bytes landing below it wake nobody, so a
    // fetch of small pieces does not wake every waiting reader for each one.
    std::uint64_t nextWake_ = UINT64_MAX;
    bool started_ = false;
    bool startedOver_ = false;  // the fetch went back: what readers saw may be of another object
    bool fetching_ = true;      // from the first: a reader before start() waits for it, never starts a fetch of its own
    bool heldBack_ = false;     // the running fetch stops for want of readers; not an end
    bool ended_ = false;
    int error_ = 0;
    bool stopping_ = false;
    int readers_ = 0;
    int activeReads_ = 0;  // between beginRead() and endRead()
};

}  // namespace platform::fileprovider
