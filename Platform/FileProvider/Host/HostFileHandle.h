#pragma once
// One file opened through the Drive host: a read-only view of stored contents,
// or a staging file being written, whose bytes become a save at each close.
// Its own mutex guards it: FUSE may run a handle's operations on any of its threads.

#include "Platform/FileProvider/Host/HostDownload.h"
#include "Platform/FileProvider/Host/HostStagedFile.h"
#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Model/Item.h"
#include "Platform/Files/FileDescriptor.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

struct HostFileHandle {
    std::mutex mutex;
    HostTree::Inode inode = 0;
    files::FileDescriptor descriptor;
    bool writable = false;
    bool dirty = false;  // written since the last save
    int failed = 0;      // a write failed (an errno): what the program wrote is no save
    std::shared_ptr<HostStagedFile> staged;  // what a writable handle writes
    ItemVersion baseVersion;                 // the version its contents were made from
    std::shared_ptr<HostDownload> download;  // contents still landing: each read waits for its range
    bool readsPageCache = false;             // read through the kernel's page cache (else around it)
    // Reads replying from the descriptor: a reader killed mid-read lets the kernel release the
    // handle while its reply is still being made, and the descriptor must outlive that reply.
    int readsUnderWay = 0;
    std::condition_variable readEnded;
};

}  // namespace platform::fileprovider
