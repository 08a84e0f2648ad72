/*
 * Feeds a folder's entries to readers, either from a list copied at construction or from pages a
 * puller thread brings in. The puller enters each page in the tree, then appends it to entries_
 * under the mutex and wakes the waiters, who go on once they have enough or the listing is whole
 * or failed. Entries are only ever appended, so an offset given to read() keeps meaning the same
 * entry.
 */
#include "Platform/FileProvider/Host/HostListing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace platform::fileprovider {

namespace {

HostListing::Listed listedOf(const HostTree::Entry& entry) { return {entry.localName, entry.inode, entry.isFolder}; }

}  // namespace

HostListing::HostListing(const std::vector<HostTree::Entry>& children) : whole_(true) {
    entries_.reserve(children.size());
    for (const auto& child : children) entries_.push_back(listedOf(child));
}

HostListing::HostListing(HostTree& tree, HostExtensionCalls& calls, const HostTree::Entry& folder, OnWhole onWhole)
    : tree_(&tree), folder_(folder.inode), onWhole_(std::move(onWhole)), listing_(tree.beginListing(folder.inode)) {
    pages_.emplace(calls, folder.identifier);
    puller_ = std::jthread([this](std::stop_token stop) { pull(stop); });
}

HostListing::~HostListing() { close(); }

HostListing::Slice HostListing::read(std::size_t from, std::size_t most) {
    std::unique_lock lock(mutex_);
    waitUntil(lock, [&] { return entries_.size() > from; });
    Slice slice;
    if (from < entries_.size()) {
        // Adds the smaller count rather than capping from + most, which could overflow: from 10 of
        // 12 entries, a `most` of 100 ends at 12.
        const auto until = from + std::min(most, entries_.size() - from);
        slice.entries.assign(entries_.begin() + static_cast<std::ptrdiff_t>(from),
                             entries_.begin() + static_cast<std::ptrdiff_t>(until));
    } else {
        slice.error = error_;
    }
    return slice;
}

int HostListing::started() {
    std::unique_lock lock(mutex_);
    // An empty page that is not the last keeps the wait going; an empty folder ends it through
    // whole_ and gives 0.
    waitUntil(lock, [&] { return !entries_.empty(); });
    return entries_.empty() ? error_ : 0;
}

int HostListing::complete() {
    std::unique_lock lock(mutex_);
    waitUntil(lock, [] { return false; });
    return error_;
}

bool HostListing::ended() {
    std::lock_guard lock(mutex_);
    return whole_ || error_;
}

void HostListing::close() {
    if (puller_.joinable()) {
        puller_.request_stop();
        // Joined before the mutex is taken: the puller needs that mutex to publish its page, so
        // waiting with it held would deadlock.
        puller_.join();
    }
    std::lock_guard lock(mutex_);
    if (!whole_ && !error_) error_ = ECANCELED;
    if (pages_ && !whole_) tree_->abandonListing(folder_, listing_);
    pages_.reset();
    changed_.notify_all();
}

void HostListing::addLocalChildren(std::vector<HostTree::Entry>& listed) {
    // Called without the mutex and before the children are read below, so that the local nodes it
    // places are among them. whole_ is still false here, so no reader takes the listing as ended
    // without them.
    if (onWhole_) onWhole_(folder_);
    std::set<HostTree::Inode> shown;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) shown.insert(entry.inode);
    }
    for (const auto& entry : listed) shown.insert(entry.inode);
    for (const auto& child : tree_->children(folder_))
        if (child.local && !shown.count(child.inode)) listed.push_back(child);
}

template <class Enough>
void HostListing::waitUntil(std::unique_lock<std::mutex>& lock, Enough enough) {
    changed_.wait(lock, [&] { return enough() || whole_ || error_; });
}

void HostListing::pull(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto next = pages_->next();
        std::vector<HostTree::Entry> listed;
        if (!next.error) listed = tree_->listPage(folder_, listing_, next.items, next.last);
        if (!next.error && next.last) addLocalChildren(listed);
        std::lock_guard lock(mutex_);
        error_ = next.error;
        whole_ = next.last;
        for (const auto& entry : listed) entries_.push_back(listedOf(entry));
        changed_.notify_all();
        if (error_ || whole_) return;
    }
}

}  // namespace platform::fileprovider
