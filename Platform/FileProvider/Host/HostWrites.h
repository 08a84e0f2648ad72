#pragma once
// The files being written through the Drive host. Each writable handle writes
// a staging file of its own, made from the file's current contents (empty
// when truncated at its open), and each close or fsync makes what it holds
// the file's newest save (HostSaves), durable before the call returns: a save
// never waits for the service. A write that fails (no room left even once the
// content store gave what it could) makes the handle's bytes no save: its
// close fails too and they are never sent.
//
// Threads: any FUSE thread; its own lock guards the staging files' map; a
// file handle's own mutex is held by the caller across the steps that take one.

#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/FileProvider/Host/HostFileHandle.h"
#include "Platform/FileProvider/Host/HostSaves.h"
#include "Platform/FileProvider/Host/HostTree.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace platform::fileprovider {

class HostWrites {
public:
    // The tree is the host's, made once it is set up.
    HostWrites(HostContentStore& store, HostSaves& saves, const std::unique_ptr<HostTree>& tree)
        : store_(store), saves_(saves), tree_(tree) {}

    // A new staging file for the handle, holding a copy of `current` when given; its file is held by the saves.
    int stage(HostFileHandle& handle, const std::filesystem::path& current = {});
    // The staging file of the file being written at `inode`, when one is (held while the caller uses it).
    std::shared_ptr<HostStagedFile> staged(HostTree::Inode inode);
    // Writes at `offset`; on no room, once more after the content store made some. The bytes written, or -errno.
    ssize_t write(HostFileHandle& handle, const char* bytes, std::size_t size, off_t offset);
    // What the handle wrote since its last save becomes the file's newest save
    // (durable now unless `durable` is false). An errno: a failed write's, or the disk's.
    int save(HostFileHandle& handle, bool durable = true);
    // Ends a writable handle: its file is let go.
    void finish(HostFileHandle& handle);

private:
    std::optional<HostSaves::Place> placeOf(const HostFileHandle& handle);

    HostContentStore& store_;
    HostSaves& saves_;
    const std::unique_ptr<HostTree>& tree_;
    std::mutex mutex_;                                       // guards the map below
    std::map<HostTree::Inode, std::shared_ptr<HostStagedFile>> live_;  // the newest staging file of each file written
};

}  // namespace platform::fileprovider
