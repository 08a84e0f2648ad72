#pragma once
// Held by the process that serves a domain for as long as it serves it: a
// POSIX record lock on a file. Two of them guard a server: one in the host's
// data folder (two servers never share its content store and kept writes) and
// one for the mount point, in the user's runtime folder (two servers never
// serve one mount point, whatever their data folders). A new server takes
// both, first ending the process that holds one (a server left from an
// earlier run, or the one it replaces), which the kernel names: only a Drive
// server of this mount point is ever signalled (ServerProcess), asked to stop
// (SIGTERM, and SIGCONT should it be stopped) and killed when it has not
// ended in time. Any other holder is left alone and the lock is not had.
// The lock file is opened without following a link; a link or anything but a
// plain file of this user found in its place is replaced, never followed.
//
// A second byte of the mount point's lock is held, briefly, by whoever
// changes the mount table there (a mount, an unmount), so a server never
// takes away a mount put on top of its own meanwhile.
//
// A record lock belongs to the process, and closing any descriptor of the file
// lets it go: a process holds one lock per file and opens that file nowhere
// else. Blocking; one owner at a time, any thread.

#include "Platform/Files/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/types.h>
#include <utility>

namespace platform::fileprovider {

class ServerLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ServerLock {
public:
    // What the lock guards, which tells which holder counts as a server to end.
    enum class Guarding {
        mountPoint,  // a server naming the mount point, or naming none (it holds the mount point's own lock)
        dataFolder,  // a server naming the mount point
    };

    // The lock file of a host data folder.
    static std::filesystem::path fileIn(const std::filesystem::path& hostDataFolder);
    // The lock file of a mount point in `locksFolder`, named after its real path.
    static std::filesystem::path fileFor(const std::filesystem::path& locksFolder,
                                         const std::filesystem::path& mountpoint);

    // Opens the lock file (made when missing) without taking the lock. Throws ServerLockError.
    ServerLock(std::filesystem::path file, std::filesystem::path mountpoint, Guarding guarding);
    ServerLock(ServerLock&&) = default;
    ServerLock& operator=(ServerLock&&) = default;
    ~ServerLock() = default;  // closing the file releases the lock

    // Takes the lock, first ending a server that holds it (SIGKILL once
    // `grace` has passed) and waiting until that process has ended. Throws
    // ServerLockError when another program holds it or the server does not end.
    void take(std::chrono::milliseconds grace);
    // The process holding the lock now, when another one does.
    std::optional<pid_t> holder() const;

    // The mount table at the mount point is this process's to change while held.
    class MountChange {
    public:
        explicit MountChange(int descriptor) : descriptor_(descriptor) {}
        MountChange(MountChange&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
        MountChange& operator=(MountChange&&) = delete;
        ~MountChange();

    private:
        int descriptor_;
    };
    // Throws ServerLockError when another process changes it for longer than `limit`.
    MountChange changingMounts(std::chrono::milliseconds limit);

private:
    void endServer(pid_t holder, std::chrono::milliseconds grace);

    std::filesystem::path file_;
    std::filesystem::path mountpoint_;
    Guarding guarding_;
    files::FileDescriptor descriptor_;
};

}  // namespace platform::fileprovider
