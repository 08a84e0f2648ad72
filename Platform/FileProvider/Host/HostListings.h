#pragma once
// The Drive host's folders listed on first use: a folder not yet listed is
// listed through its enumerator, and the requests that need it meanwhile
// share that one listing. The tree and the extension's calls come with each
// call, as the host makes them after this.
//
// Threads: its own lock, guarding the listings under way (one per folder);
// any thread. A request waits for its pages outside the lock.

#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostListing.h"
#include "Platform/FileProvider/Host/HostTree.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

class HostListings {
public:
    using Inode = HostTree::Inode;
    using Entry = HostTree::Entry;

    // Lists a folder through its enumerator the first time it is used (all of it).
    int ensureListed(HostTree& tree, HostExtensionCalls& calls, const Entry& folder);
    int listedFolder(HostTree& tree, HostExtensionCalls& calls, Inode inode, Entry& folder);
    // A folder opened for reading: its entries, which a folder not yet listed
    // holds once its first page is in (the next come as they are read).
    int openFolder(HostTree& tree, HostExtensionCalls& calls, Inode inode, Entry& folder,
                   std::shared_ptr<HostListing>& listing);
    // The host is ending: listings under way pull nothing more.
    void end();
    // Told each folder whose listing became whole (set before the first listing).
    HostListing::OnWhole onWhole;

private:
    // The listing under way of a folder not listed (joined, or started), or none once it is listed.
    std::shared_ptr<HostListing> listingOf(HostTree& tree, HostExtensionCalls& calls, const Entry& folder);

    std::mutex mutex_;
    std::map<Inode, std::weak_ptr<HostListing>> listings_;
};

}  // namespace platform::fileprovider
