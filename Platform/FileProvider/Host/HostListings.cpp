/*
 * Shares one listing per unlisted folder between the requests that need it, and answers from the
 * tree once a folder is listed. listingOf() joins or starts a listing under the lock; the callers
 * then wait on it without the lock. The map holds weak references, so a listing lasts as long as
 * some request holds it.
 */
#include "Platform/FileProvider/Host/HostListings.h"

#include <cerrno>

namespace platform::fileprovider {

int HostListings::ensureListed(HostTree& tree, HostExtensionCalls& calls, const Entry& folder) {
    if (!folder.isFolder) return ENOTDIR;
    if (folder.listed) return 0;
    if (!folder.allows(ItemCapabilities::allowsReading)) return EACCES;
    auto listing = listingOf(tree, calls, folder);
    // No listing means another request finished it since `folder` was copied, which is success.
    return listing ? listing->complete() : 0;
}

int HostListings::openFolder(HostTree& tree, HostExtensionCalls& calls, Inode inode, Entry& folder,
                             std::shared_ptr<HostListing>& listing) {
    auto found = tree.entry(inode);
    if (!found || !found->attached) return ENOENT;
    folder = *found;
    if (!folder.isFolder) return ENOTDIR;
    if (!folder.listed) {
        if (!folder.allows(ItemCapabilities::allowsReading)) return EACCES;
        listing = listingOf(tree, calls, folder);
        if (listing) return listing->started();
    }
    listing = std::make_shared<HostListing>(tree.children(inode));
    return 0;
}

std::shared_ptr<HostListing> HostListings::listingOf(HostTree& tree, HostExtensionCalls& calls,
                                                     const Entry& folder) {
    std::lock_guard lock(mutex_);
    std::erase_if(listings_, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = listings_.find(folder.inode); found != listings_.end())
        if (auto listing = found->second.lock(); listing && !listing->ended()) return listing;
    // `folder` is the caller's copy and may be out of date, so the tree is asked again before a
    // second listing is started.
    if (auto now = tree.entry(folder.inode); now && now->listed) return nullptr;
    auto listing = std::make_shared<HostListing>(tree, calls, folder, onWhole);
    listings_[folder.inode] = listing;
    return listing;
}

void HostListings::end() {
    std::lock_guard lock(mutex_);
    // close() waits for the puller with this lock held, so onWhole, which runs on the puller, must
    // not come back into these listings.
    for (const auto& [inode, weak] : listings_)
        if (auto listing = weak.lock()) listing->close();
    listings_.clear();
}

int HostListings::listedFolder(HostTree& tree, HostExtensionCalls& calls, Inode inode, Entry& folder) {
    auto found = tree.entry(inode);
    if (!found || !found->attached) return ENOENT;
    folder = *found;
    return ensureListed(tree, calls, folder);
}

}  // namespace platform::fileprovider
