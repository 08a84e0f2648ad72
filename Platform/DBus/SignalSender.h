#pragma once
// Who emitted a signal, as the bus daemon vouches for it. A plain value.

#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace platform::dbus {

struct SignalSender {
    std::string uniqueName;          // the sender's unique bus name, e.g. ":1.42"
    std::optional<pid_t> processId;  // absent when the daemon could not tell
    std::optional<uid_t> userId;
    bool operator==(const SignalSender&) const = default;

    // Whether the daemon vouched that the sender runs as this process's user. A sender it could
    // not describe (gone before it was asked, a name nobody owns) is not: unknown means refused.
    bool isThisUser() const { return userId && *userId == ::getuid(); }
};

}  // namespace platform::dbus
