#pragma once
// The files being written through the Drive host: each a staging file that
// becomes a creation or a change of contents when the program closes it. A
// file the service does not take (it does not answer, or fails), or one still
// open when the host stops, is kept (HostUnsentWrites) and sent later: for the
// program closing it that is a success, as its bytes are safe. A refusal (no
// such folder, a name taken, no quota, no access) is its errno.
//
// Threads: any FUSE thread; its own lock guards the staging files' map; a
// file handle's own mutex is held by the caller across the steps that take one.

#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostFileHandle.h"
#include "Platform/FileProvider/Host/HostSpace.h"
#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Host/HostUnsentWrites.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace platform::fileprovider {

class HostWrites {
public:
    // The tree and the calls are the host's, made once it is set up; `space` hears of every file sent.
    HostWrites(HostContentStore& store, HostUnsentWrites& unsent, HostSpace& space,
               const std::unique_ptr<HostTree>& tree, const std::unique_ptr<HostExtensionCalls>& calls)
        : store_(store), unsent_(unsent), space_(space), tree_(tree), calls_(calls) {}

    // A new staging file for the handle, holding `current` when given.
    int stage(HostFileHandle& handle, const std::filesystem::path& current = {});
    // The size of the file being written at `inode`, when one is.
    std::optional<off_t> stagedSize(HostTree::Inode inode);
    // Hands the written file to the extension, or keeps it (see above).
    int commit(HostFileHandle& handle);
    // Ends a written file's handle: a file that never reached the service goes
    // (when stopping, it is kept instead), committed contents are stored.
    void finish(HostFileHandle& handle);
    // The host is stopping: what is closed from now on is kept when not sent.
    void stopping() { stopping_ = true; }
    // Keeps a file still open: its staging file becomes the kept contents,
    // which later writes reach. Whether it did; made durable by unsent.sync().
    bool keepOpen(HostFileHandle& handle);

private:
    int send(HostFileHandle& handle);
    // What a written file was to become; nullopt (logged) when its place is unknown.
    std::optional<HostUnsentWrites::Write> unsentWrite(const HostFileHandle& handle);
    void keepClosed(const HostFileHandle& handle);
    // A kept file sent after all: its contents become a staging file again.
    void takeBack(HostFileHandle& handle);
    void untrack(const HostFileHandle& handle);

    HostContentStore& store_;
    HostUnsentWrites& unsent_;
    HostSpace& space_;
    const std::unique_ptr<HostTree>& tree_;
    const std::unique_ptr<HostExtensionCalls>& calls_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;                                     // guards the map below
    std::map<HostTree::Inode, std::filesystem::path> live_;  // files being written: their size is the staging file's
};

}  // namespace platform::fileprovider
