#pragma once
// Named notifications between processes of the session, without payload:
// "fr.varnell.Tarvolin.driveUnauthorized" and the like. Observers learn who
// posted, so a receiver can check the sender before it acts. Any thread;
// observers run on a thread of the implementation and must hop to their queue.

#include "Platform/Concurrency/Observed.h"
#include "Platform/DBus/SignalSender.h"

#include <functional>
#include <string_view>

namespace platform::dbus {

class NotificationCenter {
public:
    using Observer = std::function<void(const SignalSender& sender)>;

    virtual ~NotificationCenter() = default;
    // Delivers the notification at once. Throws DBusError.
    virtual void post(std::string_view name) = 0;
    // Observes the name, from any sender, until the subscription ends. Throws DBusError.
    virtual Subscription observe(std::string_view name, Observer observer) = 0;
};

}  // namespace platform::dbus
