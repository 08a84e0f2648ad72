/*
 * Uses a write lock over a whole file to keep a data folder to one process, and ends the process
 * that stands in the way. The kernel names the holder; it gets SIGTERM, is polled for the grace
 * period, then gets SIGKILL and is polled a little longer. The constructor tries the lock first,
 * ends a holder only when refused, and then tries just once more.
 */
#include "Platform/FileProvider/ServerLock.h"

#include "Platform/Files/Files.h"

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace platform::fileprovider {

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);
// A killed process lets go of its locks as it exits; this only bounds a wait gone wrong.
constexpr auto afterKill = std::chrono::seconds(5);

struct flock wholeFile(short type) {
    // Start and length stay zero; a length of zero reaches to the end of the file however far it
    // grows, so an empty file can be locked too.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

std::optional<pid_t> holderOf(int descriptor) {
    auto probe = wholeFile(F_WRLCK);
    // F_GETLK overwrites the probe with a lock that would conflict, or sets its type to F_UNLCK. A
    // process's own record locks never conflict with its requests, so it does not see itself as
    // holder.
    if (::fcntl(descriptor, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
    return probe.l_pid;
}

bool waitUntilFree(int descriptor, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (holderOf(descriptor)) {
        // The lock is looked at before the time, so one freed during the last sleep still counts,
        // and a limit of zero still gives one look.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

// A holder in another pid name space is named 0: it can only be waited for.
void signalHolder(int descriptor, int signal) {
    // The holder is asked for anew at each signal. Zero must not reach kill, which would then
    // signal this process's own group.
    if (auto holder = holderOf(descriptor); holder && *holder > 0) ::kill(*holder, signal);
}

void endHolderOf(int descriptor, const std::filesystem::path& file, std::chrono::milliseconds grace) {
    if (!holderOf(descriptor)) return;
    signalHolder(descriptor, SIGTERM);
    if (waitUntilFree(descriptor, grace)) return;
    signalHolder(descriptor, SIGKILL);
    if (!waitUntilFree(descriptor, afterKill))
        throw ServerLockError("the server holding " + file.string() + " does not end");
}

}  // namespace

std::filesystem::path ServerLock::fileIn(const std::filesystem::path& hostDataFolder) {
    return hostDataFolder / "server.lock";
}

std::optional<pid_t> ServerLock::holder(const std::filesystem::path& file) {
    // Without O_CREAT, asking about a file that does not exist leaves nothing behind and finds no
    // holder.
    files::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor) return std::nullopt;
    return holderOf(descriptor.get());
}

void ServerLock::endHolder(const std::filesystem::path& file, std::chrono::milliseconds grace) {
    files::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor) endHolderOf(descriptor.get(), file, grace);
}

ServerLock::ServerLock(const std::filesystem::path& file, std::chrono::milliseconds grace) {
    try {
        files::ensurePrivateDirectory(file.parent_path());
    } catch (const std::exception& error) {
        throw ServerLockError(error.what());
    }
    // A write lock needs a descriptor open for writing, unlike the mere question in holder().
    file_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file_) throw ServerLockError("cannot open " + file.string());
    const auto take = [&] {
        auto lock = wholeFile(F_WRLCK);
        return ::fcntl(file_.get(), F_SETLK, &lock) == 0;
    };
    if (take()) return;
    endHolderOf(file_.get(), file, grace);
    // Another process can take the lock between the holder's end and this second try; it is not
    // ended in turn.
    if (!take()) throw ServerLockError("another server took " + file.string());
}

}  // namespace platform::fileprovider
