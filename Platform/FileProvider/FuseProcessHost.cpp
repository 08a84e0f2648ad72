/*
 * Runs one child process per domain and keeps it in a map under one mutex. start() ends what
 * served the domain before, clears the root, launches the program and polls until the root is
 * served; only then is the child recorded. stop() and the destructor go through end(), which asks,
 * waits, kills if needed and detaches the root. The mutex is held throughout, so other calls wait
 * while a start or stop is under way.
 */
#include "Platform/FileProvider/FuseProcessHost.h"

#include "Platform/FileProvider/DomainError.h"
#include "Platform/FileProvider/FuseFileSystem.h"
#include "Platform/FileProvider/MountPoint.h"
#include "Platform/FileProvider/ServerLock.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace platform::fileprovider {

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);

// Does not block, and reaps the child when it has ended, after which its number may be reused and
// must not be signalled. ECHILD means there is no such child left to wait for, which counts as
// ended.
bool exited(pid_t process) {
    int status = 0;
    const auto result = waitpid(process, &status, WNOHANG);
    return result == process || (result < 0 && errno == ECHILD);
}

}  // namespace

FuseProcessHost::FuseProcessHost(std::filesystem::path program, std::chrono::milliseconds deadline)
    : program_(std::move(program)), deadline_(deadline) {}

FuseProcessHost::~FuseProcessHost() {
    std::lock_guard lock(mutex_);
    // One after the other, each with its own deadline before it is killed.
    for (const auto& [identifier, running] : running_) end(running);
}

bool FuseProcessHost::isMountPoint(const std::filesystem::path& path) { return mountpoint::isMounted(path); }

void FuseProcessHost::start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                            const std::filesystem::path& dataFolder) {
    std::lock_guard lock(mutex_);
    if (auto found = running_.find(domain.identifier); found != running_.end()) {
        end(found->second);
        running_.erase(found);
    }
    // Left by an earlier run: its server, then a mount it could not take away.
    try {
        ServerLock::endHolder(ServerLock::fileIn(FuseFileSystem::hostDataFolder(dataFolder)),
                              FuseFileSystem::stopBound);
    } catch (const ServerLockError&) {
        throw DomainError("Le programme qui servait le domaine ne s’arrête pas.");
    }
    mountpoint::clear(userVisibleRoot, FuseFileSystem::mountType);
    const auto process = launcher_.launch({program_.string(), "--domain", domain.identifier, "--mountpoint",
                                           userVisibleRoot.string(), "--data", dataFolder.string()});
    if (process == 0) throw DomainError("Le programme du domaine n’a pas pu être lancé.");
    const auto end = std::chrono::steady_clock::now() + deadline_;
    while (mountpoint::state(userVisibleRoot) != mountpoint::State::served) {
        // Looked at before the deadline, so a program that fails early is reported within about
        // one poll interval. It has been reaped here, so only the mount is left to take away.
        if (exited(process)) {
            mountpoint::detachAll(userVisibleRoot);
            throw DomainError("Le programme du domaine s’est arrêté sans le monter.");
        }
        if (std::chrono::steady_clock::now() >= end) {
            // The local time point "end" hides the method of that name, hence "this->". The
            // process still runs and is in no map yet, so it must be ended here.
            this->end({process, userVisibleRoot});
            throw DomainError("Le domaine n’a pas été monté à temps.");
        }
        std::this_thread::sleep_for(pollInterval);
    }
    running_[domain.identifier] = {process, userVisibleRoot};
}

void FuseProcessHost::stop(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(identifier);
    if (found == running_.end()) return;
    end(found->second);
    running_.erase(found);
}

pid_t FuseProcessHost::process(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    auto found = running_.find(identifier);
    return found == running_.end() ? 0 : found->second.process;
}

// Called with the mutex held. Returns once the child has ended, which takes up to the deadline
// when it ignores SIGTERM.
void FuseProcessHost::end(const Running& running) {
    ::kill(running.process, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + deadline_;
    while (!exited(running.process)) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(running.process, SIGKILL);
            int status = 0;
            // Blocks until the killed child is reaped, so the detach below comes after its end and
            // no zombie stays behind.
            waitpid(running.process, &status, 0);
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    // A program that died without unmounting leaves its mount behind, dead (FUSE) or not.
    mountpoint::detachAll(running.root);
}

}  // namespace platform::fileprovider
