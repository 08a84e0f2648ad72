#pragma once
// A process found holding a server lock, pinned by a pidfd: what it is checked
// for, the signal it is sent and the end it is waited for are that process's,
// never those of another that took its number meanwhile. It counts as a Drive
// server when it runs this process's program (the executable's file name,
// so an upgraded or copied program still counts) and serves the mount point
// asked about, by its "--mountpoint" argument.
// Owns its descriptor; one owner at a time, any thread.

#include "Platform/Files/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::fileprovider {

class ServerProcess {
public:
    // nullopt when it has ended already or cannot be pinned (another pid name space, no pidfd).
    static std::optional<ServerProcess> pin(pid_t process);

    pid_t pid() const { return pid_; }
    // The file name of its executable, for log lines and the server check.
    const std::string& program() const { return program_; }
    // Its "--mountpoint" argument, made absolute; nullopt when it gave none.
    std::optional<std::filesystem::path> mountpointArgument() const;
    // It runs this process's program.
    bool runsThisProgram() const;
    // It runs this process's program and names `mountpoint` as its own
    // (or, when `orUnnamed`, names no mount point at all).
    bool serves(const std::filesystem::path& mountpoint, bool orUnnamed) const;

    // False when it has ended already.
    bool signal(int signal) const;
    // Waits until it has ended (its files closed, its locks gone); false when it still runs after `limit`.
    bool waitEnded(std::chrono::milliseconds limit) const;

private:
    ServerProcess() = default;

    files::FileDescriptor pidfd_;
    pid_t pid_ = 0;
    std::string program_;
    std::vector<std::string> arguments_;
    std::filesystem::path folder_;  // its working folder, for a relative argument
};

}  // namespace platform::fileprovider
