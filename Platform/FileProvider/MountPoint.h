#pragma once
// What is mounted at a folder, and the clearing of what an earlier server of a
// domain left there: a dead FUSE connection (its program died, so every call
// answers "Transport endpoint is not connected") still occupies the folder and
// must be detached before anything can be mounted there again.
// Free functions over the file system and /proc/self/mountinfo; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileprovider::mountpoint {

enum class State {
    none,    // a plain folder (or nothing at all)
    served,  // another file system answers there
    dead,    // a FUSE mount whose connection has ended
};

State state(const std::filesystem::path& folder);

// Something, served or dead, that an unmount would take away.
inline bool isMounted(const std::filesystem::path& folder) { return state(folder) != State::none; }

// The types of the file systems mounted exactly at `folder`, the topmost last
// (for example "fuse.vennacor").
std::vector<std::string> typesAt(const std::filesystem::path& folder);

// Lazy unmount of the topmost mount at `folder` (umount2 as root, else
// fusermount3): it leaves the name space at once and ends when the last file
// open in it is closed.
void detach(const std::filesystem::path& folder);

// Detaches every mount at `folder`, topmost first.
void detachAll(const std::filesystem::path& folder);

// Detaches, topmost first, every mount at `folder` that is dead or of type
// `type`; a live mount of another type stays, with whatever lies under it.
void clear(const std::filesystem::path& folder, std::string_view type);

}  // namespace platform::fileprovider::mountpoint
