#pragma once
// A change of the Drive host's tree: holds the tree's lock while it runs, and
// hands what went stale to the tree's sink once the lock is released, so the
// sink may call back into the tree.
//
// Threads: the thread that makes the change, for the change's length.

#include "Platform/FileProvider/Host/HostTree.h"

#include <mutex>

namespace platform::fileprovider {

class HostTree::Change {
public:
    explicit Change(HostTree& tree);
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    // Ends the change before its scope does (a log line may follow without the lock).
    void release();

private:
    HostTree& tree_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace platform::fileprovider
