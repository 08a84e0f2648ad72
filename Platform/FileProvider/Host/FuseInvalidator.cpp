// Passes stale entries to the kernel one at a time, in the order posted, from a single thread.
// post() and run() count what is queued and what is sent, and waitSent() compares the two. One
// condition variable serves every waiter, so each tests its own condition.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "Platform/FileProvider/Host/FuseInvalidator.h"

#include <fuse_lowlevel.h>

namespace platform::fileprovider {

FuseInvalidator::FuseInvalidator(struct fuse_session* session)
    : session_(session), thread_([this] { run(); }) {}

FuseInvalidator::~FuseInvalidator() {
    stop(std::chrono::milliseconds::zero());
    if (thread_.joinable()) thread_.join();
}

void FuseInvalidator::post(std::vector<HostTree::Stale> stale) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    posted_ += stale.size();
    queue_.insert(queue_.end(), std::make_move_iterator(stale.begin()), std::make_move_iterator(stale.end()));
    changed_.notify_all();
}

void FuseInvalidator::waitSent() {
    std::unique_lock lock(mutex_);
    // Later posts do not prolong the wait: with 5 posted and 3 sent, it ends at 5 sent.
    const auto target = posted_;
    changed_.wait(lock, [&] { return stopped_ || sent_ >= target; });
}

bool FuseInvalidator::stop(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        queue_.clear();
        changed_.notify_all();
        // On false the thread is left unjoined, so stop() can be called again.
        if (!changed_.wait_for(lock, limit, [&] { return ended_; })) return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

void FuseInvalidator::run() {
    for (;;) {
        HostTree::Stale next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            // Empty here means stopped: otherwise the wait ends only with a notice queued.
            if (queue_.empty()) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Sent with the mutex released, so a notice the kernel holds up does not block post().
        send(next);
        std::lock_guard lock(mutex_);
        ++sent_;
        changed_.notify_all();
    }
}

// A kernel that no longer holds the name or the node answers ENOENT: nothing was stale there.
void FuseInvalidator::send(const HostTree::Stale& stale) {
    // An empty name means the node itself; the negative offset drops its attributes but keeps
    // cached contents.
    if (stale.name.empty())
        fuse_lowlevel_notify_inval_inode(session_, stale.inode, -1, 0);
    else
        fuse_lowlevel_notify_inval_entry(session_, stale.inode, stale.name.data(), stale.name.size());
}

}  // namespace platform::fileprovider
