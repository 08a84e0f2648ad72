#include "bench/PassthroughMount.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto startDeadline = 10s;
constexpr auto stopDeadline = 10s;

// Where the build put the example; empty when its source was not found.
fs::path program() { return TARVOLIN_PASSTHROUGH_LL; }

// Mounted once the folder is on another device than its parent.
bool isMountPoint(const fs::path& path) {
    struct stat self{}, parent{};
    return ::stat(path.c_str(), &self) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

std::string lastLine(const fs::path& log) {
    std::ifstream file(log);
    std::string last;
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) last = line;
    return last;
}

// Waits up to `deadline` for `pid` to end; whether it did.
bool reaped(pid_t pid, Clock::duration deadline) {
    const auto end = Clock::now() + deadline;
    for (int status = 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

std::optional<std::string> PassthroughMount::unavailable() {
    if (program().empty())
        return "libfuse's passthrough_ll example was not built (its source is not among libfuse3-dev's examples here)";
    if (!fs::exists(program()))
        return "libfuse's passthrough_ll example is missing from the build (" + program().string() + ")";
    try {
        testsupport::TempDir probe;
        fs::create_directories(probe / "source");
        PassthroughMount mount(probe / "source", probe / "mount");
    } catch (const std::exception& error) {
        return std::string("passthrough_ll cannot mount here: ") + error.what();
    }
    return std::nullopt;
}

PassthroughMount::PassthroughMount(const fs::path& source, const fs::path& mountpoint) : mountpoint_(mountpoint) {
    fs::create_directories(mountpoint_);
    const auto log = fs::path(mountpoint_.string() + ".log");
    // In the foreground, so that its process is the one to stop. The example maps and frees a buffer for each
    // read; a higher mmap threshold lets malloc reuse it, so the baseline is FUSE's cost and not the allocator's.
    pid_ = testsupport::spawnLogged(
        {program().string(), "-f", "-o", "source=" + source.string(), "-o", "cache=always", mountpoint_.string()},
        {{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=4194304"}}, log);
    if (pid_ <= 0) throw std::runtime_error("passthrough_ll could not be started");
    const auto end = Clock::now() + startDeadline;
    while (!isMountPoint(mountpoint_)) {
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (ended || Clock::now() > end) {
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            throw std::runtime_error("passthrough_ll did not mount " + mountpoint_.string() + ": " + lastLine(log));
        }
        std::this_thread::sleep_for(1ms);
    }
}

PassthroughMount::~PassthroughMount() {
    // SIGTERM ends its loop, and it unmounts on the way out.
    ::kill(pid_, SIGTERM);
    if (reaped(pid_, stopDeadline)) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
}

}  // namespace bench
