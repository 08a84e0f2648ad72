#pragma once
// The room the mount shows to statfs: the domain's limit and usage as its
// extension last told them. The first look, and the first after the domain's
// contents changed, asks the extension again and answers at once with what is
// known meanwhile. With nothing known (an extension that tells none, a limit
// of 0), a large room: programs try, and the service's quota errors say the rest.
//
// Threads: any; its own lock. A look never waits for the extension.

#include "Platform/FileProvider/Model/ReplicatedExtension.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::fileprovider {

class HostSpace {
public:
    struct Room {
        std::uint64_t total = 0;  // bytes
        std::uint64_t free = 0;
        bool operator==(const Room&) const = default;
    };
    static constexpr std::uint64_t unknownRoom = 1ULL << 44;  // 16 TiB

    HostSpace();

    // The domain's contents changed: the next look asks again.
    void changed();
    Room room(ReplicatedExtension& extension);
    // The host is stopping: the question under way is called off, and no other is asked.
    void stop();

private:
    struct State {
        std::mutex mutex;
        std::optional<ReplicatedExtension::SpaceUsage> usage;
        bool stale = true;
        bool stopped = false;
        ProgressPointer asking;  // the question under way
    };
    static Room roomOf(const std::optional<ReplicatedExtension::SpaceUsage>& usage);

    std::shared_ptr<State> state_;  // shared with the answer, which may come after the host is gone
};

}  // namespace platform::fileprovider
