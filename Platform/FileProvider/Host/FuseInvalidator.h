#pragma once
// Drops from the kernel's caches the entries and attributes the host's tree
// reports stale. The kernel takes a folder's lock to drop one of its entries,
// and a request in flight for that folder holds it until the host answers, so
// the notices go out from a thread of its own, never from a request.
//
// Threads: post() and waitSent() from any thread; the thread is started by
// the constructor and ended by stop() or the destructor, which drop what is
// still queued. A notice under way ends only once the request holding its
// folder is answered: stop it while the FUSE loop still answers requests.

#include "Platform/FileProvider/Host/HostTree.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct fuse_session;

namespace platform::fileprovider {

class FuseInvalidator {
public:
    explicit FuseInvalidator(struct fuse_session* session);
    ~FuseInvalidator();
    FuseInvalidator(const FuseInvalidator&) = delete;
    FuseInvalidator& operator=(const FuseInvalidator&) = delete;

    void post(std::vector<HostTree::Stale> stale);
    // Returns once everything posted before the call has reached the kernel (or the invalidator stopped).
    void waitSent();
    // Sends nothing more, and waits up to `limit` for a notice under way.
    // True once the thread has ended: the session may go.
    bool stop(std::chrono::milliseconds limit);

private:
    void run();
    void send(const HostTree::Stale& stale);

    struct fuse_session* session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HostTree::Stale> queue_;
    std::uint64_t posted_ = 0;  // notices posted, and sent (or dropped), since the start
    std::uint64_t sent_ = 0;
    bool stopped_ = false;
    bool ended_ = false;  // the thread sends nothing more
    std::jthread thread_;  // last: started once everything above exists
};

}  // namespace platform::fileprovider
