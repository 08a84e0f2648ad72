#include "Platform/FileProvider/Domains/ServerLock.h"

#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/FileProvider/Domains/ServerProcess.h"
#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);
// A killed process lets go of its locks as it exits; this only bounds a wait gone wrong.
constexpr auto afterKill = std::chrono::seconds(5);
// A holder that let go between two looks is looked at again, a few times only.
constexpr int lookAttempts = 8;

// Byte 0: held while serving. Byte 1: held while changing the mount table.
constexpr off_t servingByte = 0;
constexpr off_t changingByte = 1;

struct flock oneByte(short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool lockByte(int descriptor, off_t byte) {
    auto lock = oneByte(F_WRLCK, byte);
    return ::fcntl(descriptor, F_SETLK, &lock) == 0;
}

std::optional<pid_t> holderOf(int descriptor, off_t byte) {
    auto probe = oneByte(F_WRLCK, byte);
    if (::fcntl(descriptor, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
    return probe.l_pid;
}

// A plain file of this user, named once: anything else is not a lock file of ours.
bool isOwnLockFile(int descriptor) {
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_nlink == 1;
}

int openLockFile(const fs::path& file) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        files::FileDescriptor descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (descriptor && isOwnLockFile(descriptor.get())) return descriptor.release();
        if (!descriptor && errno != ELOOP && errno != EISDIR && errno != ENXIO) break;
        // A link, a folder or a foreign file in its place: replaced, never followed.
        platform::log::logger("drive")->warn("{} is not a lock file of this user; it is replaced", file.string());
        if (::unlink(file.c_str()) != 0 && ::rmdir(file.c_str()) != 0) break;
    }
    throw ServerLockError("cannot open the lock file " + file.string());
}

std::string hexDigest(const std::string& text) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), static_cast<gssize>(text.size()));
    std::string name(digest);
    g_free(digest);
    return name;
}

}  // namespace

fs::path ServerLock::fileIn(const fs::path& hostDataFolder) { return hostDataFolder / "server.lock"; }

fs::path ServerLock::fileFor(const fs::path& locksFolder, const fs::path& mountpoint) {
    return locksFolder / (hexDigest(mountpoint::realPath(mountpoint).string()) + ".lock");
}

ServerLock::ServerLock(fs::path file, fs::path mountpoint, Guarding guarding)
    : file_(std::move(file)), mountpoint_(std::move(mountpoint)), guarding_(guarding) {
    try {
        files::ensurePrivateDirectory(file_.parent_path());
    } catch (const std::exception& error) {
        throw ServerLockError(error.what());
    }
    descriptor_.reset(openLockFile(file_));
}

std::optional<pid_t> ServerLock::holder() const { return holderOf(descriptor_.get(), servingByte); }

void ServerLock::take(std::chrono::milliseconds grace) {
    for (int attempt = 0; attempt < lookAttempts; ++attempt) {
        if (lockByte(descriptor_.get(), servingByte)) return;
        if (const auto holding = holder()) endServer(*holding, grace);
    }
    throw ServerLockError("another server took " + file_.string());
}

void ServerLock::endServer(pid_t holding, std::chrono::milliseconds grace) {
    // A holder in another pid name space is named 0: nothing tells what it runs.
    auto server = ServerProcess::pin(holding);
    if (!server) {
        if (holding > 0) return;  // ended meanwhile
        throw ServerLockError(file_.string() + " is held by a process of another pid name space");
    }
    if (holder() != holding) return;  // let go meanwhile: the pinned process may be another one
    if (!server->serves(mountpoint_, guarding_ == Guarding::mountPoint)) {
        platform::log::logger("drive")->error("{} is held by the process {} ({}), which is not a Drive server of {}: it is "
                                              "left alone",
                                              file_.string(), holding, server->program(), mountpoint_.string());
        throw ServerLockError(file_.string() + " is held by a program that is not a Drive server of " +
                              mountpoint_.string());
    }
    platform::log::logger("drive")->info("The Drive server {} of {} is asked to stop", holding, mountpoint_.string());
    server->signal(SIGTERM);
    server->signal(SIGCONT);  // a stopped process acts on nothing until it runs again
    if (server->waitEnded(grace)) return;
    platform::log::logger("drive")->warn("The Drive server {} has not stopped in {} ms: it is killed", holding,
                                         grace.count());
    server->signal(SIGKILL);
    if (!server->waitEnded(afterKill)) throw ServerLockError("the server holding " + file_.string() + " does not end");
}

ServerLock::MountChange ServerLock::changingMounts(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!lockByte(descriptor_.get(), changingByte)) {
        // Only a server's change is waited for: another program holding the byte may hold it for ever.
        const auto holding = holderOf(descriptor_.get(), changingByte);
        const auto server = holding ? ServerProcess::pin(*holding) : std::nullopt;
        if (server && !server->serves(mountpoint_, guarding_ == Guarding::mountPoint))
            throw ServerLockError(file_.string() + " is held by a program that is not a Drive server of " +
                                  mountpoint_.string());
        if (std::chrono::steady_clock::now() >= end)
            throw ServerLockError("the mount table at " + mountpoint_.string() + " is being changed by another server");
        std::this_thread::sleep_for(pollInterval);
    }
    return MountChange(descriptor_.get());
}

ServerLock::MountChange::~MountChange() {
    if (descriptor_ < 0) return;
    auto lock = oneByte(F_UNLCK, changingByte);
    ::fcntl(descriptor_, F_SETLK, &lock);
}

}  // namespace platform::fileprovider
