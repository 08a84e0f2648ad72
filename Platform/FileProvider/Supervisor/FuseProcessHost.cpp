#include "Platform/FileProvider/Supervisor/FuseProcessHost.h"

#include "Platform/FileProvider/Domains/DomainError.h"
#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/FileProvider/Domains/ServerLock.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace platform::fileprovider {

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);

// The mount on top is the program's: one laid since the start, or one whose
// device the program took over from a dead one, which only a program holding
// the mount point's lock does.
bool isNewMount(pid_t process, const std::filesystem::path& root, std::optional<dev_t> earlier,
                const FuseProcessHost::LocksFolder& locks) {
    const auto top = mountpoint::topmost(root);
    if (!top) return false;
    if (top->device != earlier) return true;
    try {
        return ServerLock(ServerLock::fileFor(locks(), root), root, ServerLock::Guarding::mountPoint).holder() ==
               process;
    } catch (const ServerLockError&) {
        return false;
    }
}

// What the program leaves at the root once it has ended: a dead mount, or
// one it mounted without taking it away. A mount of a server that has taken
// the root over since (it holds the root's lock) stays, with what lies under it.
void clearAfter(const std::filesystem::path& root, const FuseProcessHost::LocksFolder& locks) {
    std::optional<pid_t> server;
    try {
        server = ServerLock(ServerLock::fileFor(locks(), root), root, ServerLock::Guarding::mountPoint).holder();
    } catch (const ServerLockError&) {
    }
    server ? mountpoint::detachDead(root) : mountpoint::detachAll(root);
}

bool exited(pid_t process) {
    int status = 0;
    const auto result = waitpid(process, &status, WNOHANG);
    return result == process || (result < 0 && errno == ECHILD);
}

void killAndReap(pid_t process) {
    ::kill(process, SIGKILL);
    int status = 0;
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

FuseProcessHost::FuseProcessHost(std::filesystem::path program, LocksFolder mountLocksFolder,
                                 std::chrono::milliseconds deadline)
    : program_(std::move(program)), mountLocksFolder_(std::move(mountLocksFolder)), deadline_(deadline) {}

FuseProcessHost::~FuseProcessHost() {
    std::map<std::string, Running> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(running_);
    }
    for (const auto& [identifier, one] : running) end(one);
}

bool FuseProcessHost::isMountPoint(const std::filesystem::path& path) { return mountpoint::isMounted(path); }

void FuseProcessHost::start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                            const std::filesystem::path& dataFolder) {
    std::lock_guard starting(startMutex_);
    if (auto earlier = takeOut(domain.identifier)) end(*earlier);
    // A server of an earlier run may still serve the root: only a mount laid since counts.
    const auto before = mountpoint::topmost(userVisibleRoot);
    const auto process = launcher_.launch({program_.string(), "--domain", domain.identifier, "--mountpoint",
                                           userVisibleRoot.string(), "--data", dataFolder.string()});
    if (process == 0) throw DomainError("Le programme du domaine n’a pas pu être lancé.");
    const Running running{process, userVisibleRoot};
    {
        std::lock_guard lock(mutex_);
        running_[domain.identifier] = running;
    }
    try {
        waitServed(running, before ? std::optional<dev_t>(before->device) : std::nullopt);
    } catch (const DomainError&) {
        if (auto failed = takeOut(domain.identifier); failed && failed->process == process) end(*failed);
        throw;
    }
}

void FuseProcessHost::waitServed(const Running& running, std::optional<dev_t> earlier) {
    const auto end = std::chrono::steady_clock::now() + deadline_;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Bounded: a program that mounts over an earlier one answers once that one has ended.
        if (isNewMount(running.process, running.root, earlier, mountLocksFolder_) &&
            mountpoint::stateWithin(running.root, std::max(left, pollInterval)) == mountpoint::State::served)
            return;
        if (exited(running.process)) {
            clearAfter(running.root, mountLocksFolder_);
            throw DomainError("Le programme du domaine s’est arrêté sans le monter.");
        }
        if (std::chrono::steady_clock::now() >= end) throw DomainError("Le domaine n’a pas été monté à temps.");
        std::this_thread::sleep_for(pollInterval);
    }
}

void FuseProcessHost::stop(const std::string& identifier) {
    if (auto running = takeOut(identifier)) end(*running);
}

void FuseProcessHost::abandon(const std::string& identifier) {
    auto running = takeOut(identifier);
    if (!running) return;
    killAndReap(running->process);
    clearAfter(running->root, mountLocksFolder_);
}

pid_t FuseProcessHost::process(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(identifier);
    return found == running_.end() ? 0 : found->second.process;
}

std::optional<FuseProcessHost::Running> FuseProcessHost::takeOut(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(identifier);
    if (found == running_.end()) return std::nullopt;
    auto running = found->second;
    running_.erase(found);
    return running;
}

void FuseProcessHost::end(const Running& running) {
    ::kill(running.process, SIGTERM);
    ::kill(running.process, SIGCONT);  // a stopped program acts on nothing until it runs again
    const auto end = std::chrono::steady_clock::now() + deadline_;
    while (!exited(running.process)) {
        if (std::chrono::steady_clock::now() >= end) {
            killAndReap(running.process);
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    clearAfter(running.root, mountLocksFolder_);
}

}  // namespace platform::fileprovider
