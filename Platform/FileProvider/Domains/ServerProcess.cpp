/*
 * Pins a process by its number and reads who it is from /proc. pin() opens the pidfd first, then
 * copies the program name, arguments and working folder, and probes the pidfd again before handing
 * the object out. The identity checks work on those copies, while signal() and waitEnded() go
 * through the pidfd and never look the number up again.
 */
#include "Platform/FileProvider/Domains/ServerProcess.h"

#include "Platform/FileProvider/Domains/MountPoint.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

// Empty when the link cannot be read. For a program that means unknown, and runsThisProgram()
// refuses an empty name.
std::string linkTarget(const fs::path& link) {
    std::error_code error;
    auto target = fs::read_symlink(link, error).string();
    if (error) return {};
    // An upgraded program still runs its former, now deleted, file.
    if (target.ends_with(deletedSuffix)) target.resize(target.size() - deletedSuffix.size());
    return target;
}

// A zero byte ends each argument: "a", zero, "b", zero gives two entries, since after "b" the
// start equals the size. Text without a last zero still yields its final piece, and a file that
// cannot be read yields none.
std::vector<std::string> argumentsOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

const std::string& thisProgram() {
    static const std::string program = fs::path(linkTarget("/proc/self/exe")).filename().string();
    return program;
}

}  // namespace

std::optional<ServerProcess> ServerProcess::pin(pid_t process) {
    if (process <= 0) return std::nullopt;
    ServerProcess pinned;
    pinned.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, process, 0)));
    if (!pinned.pidfd_) return std::nullopt;
    pinned.pid_ = process;
    const fs::path proc = "/proc/" + std::to_string(process);
    pinned.program_ = fs::path(linkTarget(proc / "exe")).filename().string();
    pinned.arguments_ = argumentsOf(proc / "cmdline");
    pinned.folder_ = linkTarget(proc / "cwd");
    // Still running now, so what was just read was its own and not a later process's.
    if (!pinned.signal(0)) return std::nullopt;
    return pinned;
}

std::optional<fs::path> ServerProcess::mountpointArgument() const {
    // Skips the program name and stops one short of the end, so a last "--mountpoint" without a
    // value counts as none. Joining an absolute argument to the folder gives the argument itself.
    for (std::size_t index = 1; index + 1 < arguments_.size(); ++index)
        if (arguments_[index] == "--mountpoint") return folder_ / arguments_[index + 1];
    return std::nullopt;
}

bool ServerProcess::runsThisProgram() const { return !program_.empty() && program_ == thisProgram(); }

bool ServerProcess::serves(const fs::path& mountpoint, bool orUnnamed) const {
    if (!runsThisProgram()) return false;
    const auto named = mountpointArgument();
    if (!named) return orUnnamed;
    return mountpoint::realPath(*named) == mountpoint::realPath(mountpoint);
}

bool ServerProcess::signal(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0;
}

bool ServerProcess::waitEnded(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out anew on each turn, so a poll interrupted by a signal waits only for what is
        // left of the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd ended {
            pidfd_.get(), POLLIN, 0
        };
        // Clamped to zero because a negative timeout would make poll wait without end.
        const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        // A pidfd turns readable when its process ends.
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return !signal(0);
    }
}

}  // namespace platform::fileprovider
