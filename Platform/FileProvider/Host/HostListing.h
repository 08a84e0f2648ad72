#pragma once
// One folder's entries as the requests that read it see them. A folder
// already listed is read from the tree as it stood at opening. Otherwise its
// listing is pulled from the extension, a page after the other, by a thread
// of its own, each page entering the tree as it comes: the first entries of a
// long folder are read while its later pages are on their way.
//
// Threads: any; read(), started() and complete() wait for the pages they need
// (each page bounded by the calls' time-out). The puller is started by the
// constructor and ended by close() or the destructor.

#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostTree.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::fileprovider {

class HostListing {
public:
    struct Listed {
        std::string name;
        HostTree::Inode inode = 0;
        bool isFolder = false;
    };
    struct Slice {
        std::vector<Listed> entries;
        int error = 0;  // the listing failed there: nothing follows
    };

    // The children of a listed folder.
    explicit HostListing(const std::vector<HostTree::Entry>& children);
    // Told a folder's listing is whole, before its last entries are read.
    using OnWhole = std::function<void(HostTree::Inode folder)>;
    // The listing of `folder`, pulled through `calls` into `tree` as it is read;
    // once whole, `onWhole` may place local nodes in it, which follow.
    HostListing(HostTree& tree, HostExtensionCalls& calls, const HostTree::Entry& folder, OnWhole onWhole = {});
    // A listing left before its end stays unfinished in the tree; the next one starts over.
    // Waits for a page under way.
    ~HostListing();
    HostListing(const HostListing&) = delete;
    HostListing& operator=(const HostListing&) = delete;

    // Up to `most` entries from `from`: waits for one at least, unless the listing is whole (or failed) before it.
    Slice read(std::size_t from, std::size_t most);
    // Waits for the first page; its errno when it failed.
    int started();
    // Waits for the last page; the errno of a failure.
    int complete();
    // Whole or failed: a new request needs a listing of its own.
    bool ended();
    // Pulls nothing more (waits for a page under way): what is left fails with ECANCELED.
    void close();

private:
    // Waits until `enough` holds or the listing ends.
    template <class Enough>
    void waitUntil(std::unique_lock<std::mutex>& lock, Enough enough);
    void pull(std::stop_token stop);
    // The local nodes of the folder the service did not list, after `listed`.
    void addLocalChildren(std::vector<HostTree::Entry>& listed);

    HostTree* tree_ = nullptr;
    HostTree::Inode folder_ = 0;
    OnWhole onWhole_;
    HostTree::Listing listing_ = 0;
    std::optional<HostExtensionCalls::Pages> pages_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Listed> entries_;
    bool whole_ = false;
    int error_ = 0;
    std::jthread puller_;  // last: started once everything above exists
};

}  // namespace platform::fileprovider
