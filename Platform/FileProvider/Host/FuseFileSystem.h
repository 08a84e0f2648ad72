#pragma once
// One domain mounted with FUSE (libfuse3, low-level API) and served through
// its replicated extension, as the system would serve it: listings from the
// folder enumerators, attributes from the items, contents fetched on open into
// the private content store, new and changed files saved here first (durable
// at each close, shown at once) and handed to createItem or modifyItem in the
// background (HostSaves), folders, renames, moves and deletions passed on, and
// the working set followed into the tree. Every call into the extension that a
// request waits for is bounded by `serviceTimeout`; a save waits for none. A
// save the service refuses goes to the folder beside the mount point, and the
// user is told.
//
// One server serves a mount point, and the path stays served when one
// replaces another (MountPointClaim): the new server mounts over a live one
// before ending it through the server locks, and clears what a dead one left.
//
// The kernel keeps entries and attributes long; whatever a change from the
// service or from a request makes stale is dropped from its caches from a
// thread of notices (FuseInvalidator).
//
// Stopping is bounded whatever holds the mount: the destructor first saves
// every file being written (their records made durable together, before any
// wait), ends the notices (one under way gets `noticeGracePeriod`, then the
// calls into the extension are cancelled so that its folder's request ends),
// takes its mount away unless the next server covers it, gives open files
// `stopGracePeriod` to end, then aborts the FUSE connection (programs holding
// files get ENOTCONN) and cancels every call into the extension, so the loop
// ends within `abortDeadline`. It never unmounts by path once the mount may
// be covered: the path may hold the next server's mount by then.
//
// Threads: the constructor mounts and starts the FUSE loop on its own threads,
// the working-set loop on another, the senders of saves on others and the
// notices on one more;
// the destructor unmounts and joins them all. The operations run on the FUSE
// threads; signalWorkingSet() from any thread.

#include "Platform/FileProvider/Host/HostContentStore.h"
#include "Platform/FileProvider/Host/HostSaves.h"
#include "Platform/FileProvider/Model/Manager.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace platform::fileprovider {

// Mounting failed (no /dev/fuse, no permission, a busy mount point).
class FuseMountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FuseFileSystem {
public:
    static constexpr std::chrono::seconds noticeGracePeriod{2};
    static constexpr std::chrono::seconds stopGracePeriod{5};
    static constexpr std::chrono::seconds abortDeadline{5};
    // What stopping may take at most, teardown of the extension included.
    static constexpr std::chrono::seconds stopBound{15};
    // The subtype of a mount type "fuse.<subtype>", which also names the server's program.
    static std::string subtype(const std::string& mountType);

    struct Options {
        std::filesystem::path mountpoint;
        std::filesystem::path dataFolder;  // the host's private data (content store, anchor)
        std::chrono::milliseconds serviceTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds workingSetInterval{std::chrono::seconds(30)};
        // How long a server found at the mount point has to answer before it counts as hung.
        std::chrono::milliseconds probeDeadline{std::chrono::seconds(5)};
        HostSaves::Timing saveTiming{};
        HostContentStore::Limits contents{};
        // Where the user is told of saves that did not reach the service (none: nowhere).
        std::shared_ptr<notifications::UserNotificationCenter> notifications;
        // The type of its mounts in the mount table, "fuse.<subtype>": the same
        // for every server of a mount point, which recognises an earlier one's by it.
        std::string mountType;
        // Where the mount points' server locks are, the same for every server.
        std::filesystem::path mountLocksFolder;
        // The mount's source in the mount table; the subtype when empty.
        std::string fileSystemName;
    };
    // Builds the extension, given the manager it reaches the host through.
    using ExtensionFactory = std::function<std::shared_ptr<ReplicatedExtension>(ManagerLookup managerLookup)>;

    // Mounts and starts serving. Throws FuseMountError, ServerLockError when
    // the mount point or the data folder is held by a program that is not a
    // Drive server of this mount point or an earlier server does not end, or
    // std::exception when the data folder cannot be prepared.
    FuseFileSystem(Options options, const ExtensionFactory& makeExtension);
    ~FuseFileSystem();
    FuseFileSystem(const FuseFileSystem&) = delete;
    FuseFileSystem& operator=(const FuseFileSystem&) = delete;

    const std::filesystem::path& mountpoint() const;
    void signalWorkingSet();
    // Working-set runs that reached the end of the changes, what they made stale dropped from the kernel.
    std::uint64_t completedWorkingSetRuns() const;
    // Nodes the host holds for the mount, the root included.
    std::size_t nodeCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::fileprovider
