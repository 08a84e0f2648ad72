#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "Platform/FileProvider/Host/MountPointClaim.h"

#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/FileProvider/Host/BareMountPoint.h"
#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"
#include "Platform/Log/Log.h"

#include <fuse_lowlevel.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

// Another server's change of the mount table is a mount or an unmount, after a bounded look.
constexpr auto changeLimit = std::chrono::seconds(15);

}  // namespace

MountPointClaim::MountPointClaim(fs::path mountpoint, fs::path hostDataFolder, const fs::path& mountLocksFolder,
                                 std::string type, std::chrono::milliseconds probeDeadline)
    : mountpoint_(std::move(mountpoint)),
      hostDataFolder_(std::move(hostDataFolder)),
      type_(std::move(type)),
      probeDeadline_(probeDeadline),
      mountLock_(ServerLock::fileFor(mountLocksFolder, mountpoint_), mountpoint_, ServerLock::Guarding::mountPoint) {}

bool MountPointClaim::mountOverServer(fuse_session* session) {
    auto change = mountLock_.changingMounts(changeLimit);
    const auto top = mountpoint::topmost(mountpoint_);
    if (!top || top->type != type_) return false;
    // A server that does not answer is ended first; only then can its mount go.
    if (mountpoint::stateWithin(mountpoint_, probeDeadline_) != mountpoint::State::served) return false;
    if (!mountHere(session)) return false;
    platform::log::logger("drive")->debug("Mounted over the Drive server of {}, which is asked to stop",
                                         mountpoint_.string());
    return true;
}

void MountPointClaim::takeLocks(std::chrono::milliseconds grace) {
    mountLock_.take(grace);
    dataLock_.emplace(ServerLock::fileIn(hostDataFolder_), mountpoint_, ServerLock::Guarding::dataFolder);
    dataLock_->take(grace);
}

bool MountPointClaim::mount(fuse_session* session) {
    if (device_) return true;
    auto change = mountLock_.changingMounts(changeLimit);
    mountpoint::detachDead(mountpoint_);
    std::optional<BareMountPoint> bare;
    if (!mountpoint::topmost(mountpoint_)) {
        bare.emplace(mountpoint_);
        bare->openForMount();
    }
    if (!mountHere(session)) {
        if (bare) bare->closeBare();
        return false;
    }
    if (bare) {
        UnsentFilesFolder unsent(mountpoint_);
        bare->closeUnder(unsent);
    }
    return true;
}

bool MountPointClaim::mountHere(fuse_session* session) {
    if (fuse_session_mount(session, mountpoint_.c_str()) != 0) return false;
    // From the table, not the folder: the new mount answers nothing before its loop runs.
    if (const auto top = mountpoint::topmost(mountpoint_)) device_ = top->device;
    return true;
}

void MountPointClaim::release() {
    if (!device_ || std::exchange(released_, true)) return;
    try {
        auto change = mountLock_.changingMounts(changeLimit);
        if (mountpoint::detachOwn(mountpoint_, *device_)) mountpoint::detachDead(mountpoint_);
    } catch (const ServerLockError& error) {
        // Left in place: it turns dead as this process ends, and the next server takes it away.
        platform::log::logger("drive")->warn("The mount at {} is left: {}", mountpoint_.string(), error.what());
    }
}

}  // namespace platform::fileprovider
