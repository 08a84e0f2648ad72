#pragma once
// Follows a domain's working set for the host: every `interval`, and at once
// when signalled, asks the working-set enumerator for changes from the saved
// anchor until no more are coming, and hands each batch to `apply`, with the
// mark `askedAt` gave just before it was asked for. The anchor
// is kept in `anchorFile` so a restarted host resumes where it stopped; a
// failed batch keeps the anchor and waits for the next turn. A failure is
// logged when it starts or changes, and the end of it once, never at every turn.
// Runs on its own thread, started by the constructor and joined by the
// destructor; signal() may be called from any thread.

#include "Platform/FileProvider/Host/HostExtensionCalls.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::fileprovider {

class HostWorkingSet {
public:
    using Apply = std::function<void(const HostExtensionCalls::Changes& changes, std::uint64_t askedAt)>;

    HostWorkingSet(ReplicatedExtension& extension, HostExtensionCalls& calls, std::filesystem::path anchorFile,
                   std::chrono::milliseconds interval, Apply apply, std::function<std::uint64_t()> askedAt);
    ~HostWorkingSet();
    HostWorkingSet(const HostWorkingSet&) = delete;
    HostWorkingSet& operator=(const HostWorkingSet&) = delete;

    void signal();
    // Runs that reached the end of the changes.
    std::uint64_t completedRuns() const;

private:
    void loop(std::stop_token stop);
    bool run();
    std::optional<SyncAnchor> loadAnchor();
    bool saveAnchor(const SyncAnchor& anchor);  // false when not written

    ReplicatedExtension& extension_;
    HostExtensionCalls& calls_;
    std::filesystem::path anchorFile_;
    std::chrono::milliseconds interval_;
    Apply apply_;
    std::function<std::uint64_t()> askedAt_;
    std::unique_ptr<Enumerator> enumerator_;
    std::optional<SyncAnchor> anchor_;
    bool anchorSaved_ = false;  // anchor_ is the one on disk
    int failing_ = 0;  // the errno of the turns failing since the last one that went through

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool signalled_ = false;
    std::uint64_t completedRuns_ = 0;
    std::jthread thread_;  // last: started once everything above exists
};

}  // namespace platform::fileprovider
