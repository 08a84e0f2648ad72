#pragma once
// Notifications as D-Bus signals on the session bus: the name's last
// dot-separated piece is the signal's member, the rest its interface, and the
// object path is the interface with dots turned into slashes
// ("fr.varnell.Tarvolin.driveUnauthorized" is the member "driveUnauthorized"
// of "fr.varnell.Tarvolin" on "/fr/varnell/Tarvolin"). Any thread.

#include "Platform/DBus/NotificationCenter.h"
#include "Platform/DBus/SessionBus.h"

namespace platform::dbus {

class BusNotificationCenter final : public NotificationCenter {
public:
    explicit BusNotificationCenter(SessionBus& bus) : bus_(bus) {}

    void post(std::string_view name) override;
    Subscription observe(std::string_view name, Observer observer) override;

    // The signal that carries the notification. Throws DBusError for a name
    // that makes no valid interface and member.
    static Signal signalFor(std::string_view name);

private:
    SessionBus& bus_;
};

}  // namespace platform::dbus
