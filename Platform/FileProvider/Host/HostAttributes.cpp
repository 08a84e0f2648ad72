/*
 * Builds the stat the kernel gets from a tree entry and its item, and compares two items by the
 * fields that stat is made of. The two go together: a further item field used in of() needs
 * comparing in same() as well, or a change to it would pass as no change.
 */
#include "Platform/FileProvider/Host/HostAttributes.h"

namespace platform::fileprovider {

namespace {

// Rounds down, not towards zero, so tv_nsec stays non-negative before 1970: -0.25 s becomes -1 s
// and 750000000 ns.
struct timespec timeOf(const std::optional<Item::Date>& date) {
    struct timespec time {};
    if (!date) return time;
    const auto since = date->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    time.tv_sec = static_cast<time_t>(seconds.count());
    time.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return time;
}

}  // namespace

struct stat HostAttributes::of(const HostTree::Entry& entry, const struct stat* local) const {
    struct stat attributes {};
    attributes.st_ino = entry.inode;
    attributes.st_uid = owner_;
    attributes.st_gid = group_;
    const bool reading = entry.allows(ItemCapabilities::allowsReading);
    const bool writing = entry.allows(ItemCapabilities::allowsWriting);
    if (entry.isFolder) {
        // Search permission is given whatever the item allows, so paths through an unreadable
        // folder still resolve. With reading and writing the mode is 0755.
        attributes.st_mode = S_IFDIR | 0111 | (reading ? 0444 : 0) | (writing ? 0200 : 0);
        attributes.st_nlink = 2;
    } else {
        attributes.st_mode = S_IFREG | (reading ? 0444 : 0) | (writing ? 0200 : 0);
        attributes.st_nlink = 1;
        attributes.st_size = local ? local->st_size : entry.item ? entry.item->documentSize().value_or(0) : 0;
    }
    attributes.st_blksize = 4096;
    // Counted in 512-byte units, rounded up: 4097 bytes give 9.
    attributes.st_blocks = (attributes.st_size + 511) / 512;
    std::optional<Item::Date> date;
    if (entry.item)
        date =
            entry.item->contentModificationDate() ? entry.item->contentModificationDate() : entry.item->creationDate();
    attributes.st_mtim = local && !entry.isFolder ? local->st_mtim : timeOf(date.value_or(started_));
    attributes.st_ctim = attributes.st_mtim;
    attributes.st_atim = attributes.st_mtim;
    return attributes;
}

bool HostAttributes::isFolder(const ItemPointer& item) {
    const auto type = item->contentType();
    return type && type->conformsTo(ContentType::folder());
}

// Two absent items match; one absent never does. Creation dates count because of() falls back on
// them.
bool HostAttributes::same(const ItemPointer& before, const ItemPointer& after) {
    if (!before || !after) return before == after;
    return isFolder(before) == isFolder(after) && before->capabilities() == after->capabilities() &&
           before->documentSize() == after->documentSize() && before->creationDate() == after->creationDate() &&
           before->contentModificationDate() == after->contentModificationDate();
}

}  // namespace platform::fileprovider
