#pragma once
// What the kernel is told of a node of the Drive host: its type, permissions
// from what its item allows, its size and its times. Every node is this user's.
//
// Threads: any; set at construction, then only read.

#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Model/Item.h"

#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fileprovider {

class HostAttributes {
public:
    // `local`: a file being written, or whose save the service does not have
    // yet, shows the size and times of that local file.
    struct stat of(const HostTree::Entry& entry, const struct stat* local) const;

    // The item is shown as a folder.
    static bool isFolder(const ItemPointer& item);
    // Whether the attributes the kernel was given for `before` still hold for `after`.
    static bool same(const ItemPointer& before, const ItemPointer& after);

private:
    // Shown for an item without dates (the root, a pending file) rather than 1970.
    const Item::Date started_ = std::chrono::system_clock::now();
    // Read once, as each read is a system call.
    const uid_t owner_ = getuid();
    const gid_t group_ = getgid();
};

}  // namespace platform::fileprovider
