/*
 * Moves the stale list out while the lock is still held, so the sink gets what was gathered up to
 * then.
 */
#include "Platform/FileProvider/Host/HostTreeChange.h"

#include <utility>

namespace platform::fileprovider {

HostTree::Change::Change(HostTree& tree) : tree_(tree), lock_(tree.mutex_) {}

HostTree::Change::~Change() { release(); }

void HostTree::Change::release() {
    // Not owned after an early release, so the destructor hands nothing over twice.
    if (!lock_.owns_lock()) return;
    auto stale = std::exchange(tree_.stale_, {});
    lock_.unlock();
    if (!stale.empty() && tree_.sink_) tree_.sink_(std::move(stale));
}

}  // namespace platform::fileprovider
