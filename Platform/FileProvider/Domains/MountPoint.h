#pragma once
// What is mounted at a folder, and the clearing of what an earlier server of a
// domain left there: a dead FUSE connection (its program died, so every call
// answers "Transport endpoint is not connected") still occupies the folder and
// must be detached before anything can be mounted there again. Mounts stack:
// a new one covers the one below, and only the topmost can be taken away.
// Free functions over the file system and /proc/self/mountinfo; any thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::fileprovider::mountpoint {

enum class State {
    none,    // a plain folder (or nothing at all)
    served,  // another file system answers there
    dead,    // a FUSE mount whose connection has ended
};

State state(const std::filesystem::path& folder);

// state(), given at most `deadline` (or until `stop`): nullopt when the file
// system there has not answered by then, its server hung. The look-up left
// waiting ends when that server ends.
std::optional<State> stateWithin(const std::filesystem::path& folder, std::chrono::milliseconds deadline,
                                 std::stop_token stop = {});

// Something, served or dead, that an unmount would take away.
inline bool isMounted(const std::filesystem::path& folder) { return state(folder) != State::none; }

// The types of the file systems mounted exactly at `folder`, the topmost last
// (for example "fuse.vennacor").
std::vector<std::string> typesAt(const std::filesystem::path& folder);

// The topmost mount at `folder` as the mount table tells it, without a look at
// the folder itself (a server that does not answer cannot hold this up).
struct Mount {
    std::string type;
    dev_t device = 0;
};
std::optional<Mount> topmost(const std::filesystem::path& folder);

// The folder's absolute path with its parent's links resolved, as the mount
// table names it; the folder itself is not looked into.
std::filesystem::path realPath(const std::filesystem::path& folder);

// Lazy unmount of the topmost mount at `folder` (umount2 as root, else
// fusermount3): it leaves the name space at once and ends when the last file
// open in it is closed.
void detach(const std::filesystem::path& folder);

// Detaches the topmost mount at `folder` when it is the one of `device`;
// whether it did.
bool detachOwn(const std::filesystem::path& folder, dev_t device);

// How long a look at a mount being cleared waits for its server.
inline constexpr std::chrono::seconds clearingLookDeadline{5};

// Detaches, topmost first, every dead mount at `folder`; a live mount stays,
// with whatever lies under it, and so does one whose server does not answer
// within `lookDeadline` (hung, not dead: it may wake).
void detachDead(const std::filesystem::path& folder, std::chrono::milliseconds lookDeadline = clearingLookDeadline);

// Detaches every mount at `folder`, topmost first, answering or not.
void detachAll(const std::filesystem::path& folder, std::chrono::milliseconds lookDeadline = clearingLookDeadline);

}  // namespace platform::fileprovider::mountpoint
