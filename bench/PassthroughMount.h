#pragma once

// libfuse's own example passthrough_ll serving a local folder: the FUSE file
// system the Drive mount is measured against, so that a figure about the
// mount's cost compares FUSE with FUSE on the same bytes. It runs with its
// defaults and "cache=always", which keeps a file's page cache across opens as
// the Drive mount does for a file whose version holds. Built in the
// benchmarks' build tree only, from the source libfuse3-dev ships.
//
// Threads: any thread; the mount is served by its own process.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace bench {

class PassthroughMount {
public:
    // Why no baseline mount can be made here (the example not built, no FUSE), or nothing when one can.
    static std::optional<std::string> unavailable();

    // Serves `source` at `mountpoint` (made when missing); returns once mounted. Throws std::runtime_error.
    PassthroughMount(const std::filesystem::path& source, const std::filesystem::path& mountpoint);
    // Unmounts and waits for its process.
    ~PassthroughMount();
    PassthroughMount(const PassthroughMount&) = delete;
    PassthroughMount& operator=(const PassthroughMount&) = delete;

    const std::filesystem::path& mountpoint() const { return mountpoint_; }

private:
    std::filesystem::path mountpoint_;
    pid_t pid_ = -1;
};

}  // namespace bench
