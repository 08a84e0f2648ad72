#pragma once
// A Drive server's hold on its mount point, from before its mount to after its
// unmount: the mount point's and the data folder's server locks (ServerLock),
// and the mount itself.
//
// The path never stops being served through a hand-over: when a live server
// of the same kind serves the mount point, the new one mounts over it first
// (FUSE lets a mount cover a live one; requests then wait for the new server),
// and only then ends it through the lock. The old one, covered, lets its open
// files end and goes; its mount turns dead under the new one and goes with it.
// A dead mount cannot be mounted over (the mount's own look at the folder
// fails), nor can a covered one be taken away alone: dead mounts are detached
// first, and the bare folder seen meanwhile takes no writes (BareMountPoint).
// Every change of the mount table here is made under the lock's second byte,
// after a look at the table itself, so a server never takes away a mount laid
// over its own.
//
// One owner: the FUSE host's constructing and destroying thread.

#include "Platform/FileProvider/Domains/ServerLock.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

struct fuse_session;

namespace platform::fileprovider {

class MountPointClaim {
public:
    // `type` is what the mount table calls this server's mounts ("fuse.vennacor");
    // the mount point's lock is in `mountLocksFolder`, shared by every server.
    // Throws ServerLockError when the mount point's lock file cannot be opened.
    MountPointClaim(std::filesystem::path mountpoint, std::filesystem::path hostDataFolder,
                    const std::filesystem::path& mountLocksFolder, std::string type,
                    std::chrono::milliseconds probeDeadline);

    // When a live server of this kind answers at the mount point, mounts
    // `session` over it now. Whether it did.
    bool mountOverServer(fuse_session* session);
    // Takes both locks, ending the servers that hold them. Throws ServerLockError.
    void takeLocks(std::chrono::milliseconds grace);
    // Mounts `session` unless mountOverServer() did. False when the mount failed.
    bool mount(fuse_session* session);
    // Takes the mount away while it is the topmost one, with the dead ones under
    // it; a mount covered by the next server stays for that one to take away.
    void release();
    // The mount's device, which names its connection; nullopt before the mount.
    std::optional<dev_t> device() const { return device_; }

private:
    bool mountHere(fuse_session* session);

    std::filesystem::path mountpoint_;
    std::filesystem::path hostDataFolder_;
    std::string type_;
    std::chrono::milliseconds probeDeadline_;
    ServerLock mountLock_;
    std::optional<ServerLock> dataLock_;
    std::optional<dev_t> device_;  // the mount's, once mounted
    bool released_ = false;
};

}  // namespace platform::fileprovider
