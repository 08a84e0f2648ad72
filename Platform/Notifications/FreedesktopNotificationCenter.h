#pragma once
// Local notifications through the freedesktop notification server
// (org.freedesktop.Notifications on the session bus, over GDBus). add() only
// queues: a worker thread of this object talks to the bus, so a missing or
// slow server never blocks the caller. The body is escaped when the server
// reads markup, so data always shows as plain text. Any thread.

#include "Platform/Notifications/UserNotificationCenter.h"

#include <memory>
#include <string>

namespace platform::notifications {

class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    // Notifications carry `applicationName`. busAddress empty: the session bus of $DBUS_SESSION_BUS_ADDRESS.
    explicit FreedesktopNotificationCenter(std::string applicationName, std::string busAddress = {});
    ~FreedesktopNotificationCenter() override;
    FreedesktopNotificationCenter(const FreedesktopNotificationCenter&) = delete;
    FreedesktopNotificationCenter& operator=(const FreedesktopNotificationCenter&) = delete;

    // The desktop asks no per-application permission: always true.
    bool requestAuthorization() override;
    void add(const NotificationRequest& request) override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace platform::notifications
