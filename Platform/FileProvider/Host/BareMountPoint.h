#pragma once
// The folder a Drive mount covers, while nothing is mounted on it: it takes no
// writes then (mode 0500, the user's own folder; only root may still write),
// and whatever was written into it all the same is not left hidden under the
// next mount but moved beside it, where the user sees it (UnsentFilesFolder).
// Held open from before the mount, so the folder is still reached once covered.
// One owner at a time, any thread.

#include "Platform/Files/FileDescriptor.h"

#include <filesystem>

namespace platform::fileprovider {

class UnsentFilesFolder;

class BareMountPoint {
public:
    // Opens the folder (never through a link). Throws std::system_error.
    explicit BareMountPoint(const std::filesystem::path& mountpoint);

    // Before a mount: writable by its owner, as fusermount3 wants of a mount point
    // (for the moment of the mount only: what comes in meanwhile goes beside after it).
    void openForMount();
    // Once covered: what it holds goes to `unsent`, and it takes no writes again.
    void closeUnder(UnsentFilesFolder& unsent);
    // A mount that failed: it takes no writes again (what it holds stays in sight).
    void closeBare();

private:
    void moveEntries(UnsentFilesFolder& unsent);

    files::FileDescriptor folder_;
};

}  // namespace platform::fileprovider
