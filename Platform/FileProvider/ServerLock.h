#pragma once
// Held by the process that serves a domain for as long as it serves it: a
// POSIX record lock on a file in the domain's host data folder. Two servers
// never share a data folder (its content store, its kept writes): a new one
// first ends the process that holds the lock (a server left from an earlier
// run, its parent gone or started by hand), which the kernel names, asking
// it to stop (SIGTERM) and killing it when it has not stopped in time.
// A record lock belongs to the process, and closing any descriptor of the file
// lets it go: a process holds one lock per file and opens that file nowhere
// else. Blocking; any thread.

#include "Platform/Files/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace platform::fileprovider {

class ServerLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ServerLock {
public:
    // The lock file of a host data folder.
    static std::filesystem::path fileIn(const std::filesystem::path& hostDataFolder);

    // The process holding the lock at `file` now; nullopt when none does.
    static std::optional<pid_t> holder(const std::filesystem::path& file);

    // Ends the process holding the lock, if any: SIGTERM, then SIGKILL once
    // `grace` has passed. Returns when the lock is free; throws ServerLockError
    // when it is still held a few seconds after the kill.
    static void endHolder(const std::filesystem::path& file, std::chrono::milliseconds grace);

    // Takes the lock, ending its holder first as endHolder does. Throws ServerLockError.
    ServerLock(const std::filesystem::path& file, std::chrono::milliseconds grace);
    ServerLock(ServerLock&&) = default;
    ServerLock& operator=(ServerLock&&) = default;
    ~ServerLock() = default;  // closing the file releases the lock

private:
    files::FileDescriptor file_;
};

}  // namespace platform::fileprovider
