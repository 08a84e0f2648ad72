#pragma once
// Single instance per session: the application owns its well-known name on the
// session bus and serves "org.freedesktop.Application" (Activate, Open,
// ActivateAction) at the name's object path; a second launch finds the name
// owned and hands its arguments over with ApplicationClient. Built on a
// SessionBus connection, so that a signal and a method call from one sender
// arrive in the order sent (the finder-action notification before its files).
//
// Every call's platform data may carry the launch that made it (startup id,
// activation token), which both sides pass on.
//
// Threads: claim() and the destructor from any thread; handlers run on the
// bus thread and must only post elsewhere. Calls from another user's process
// are refused with org.freedesktop.DBus.Error.AccessDenied.

#include "Platform/DBus/LaunchContext.h"
#include "Platform/DBus/SessionBus.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dbus {

class ApplicationService {
public:
    static constexpr std::string_view interfaceName = "org.freedesktop.Application";

    struct Handlers {
        // Activate(a{sv}): the application was started again without arguments.
        std::function<void(LaunchContext launch)> activate;
        // Open(as uris, s hint, a{sv}): one call is one batch of addresses.
        std::function<void(std::vector<std::string> uris, LaunchContext launch)> open;
        // ActivateAction(s name, av parameter, a{sv}): the parameter is not read.
        std::function<void(std::string action, LaunchContext launch)> activateAction;
    };

    // Exports the interface at objectPathFor(name), then asks for the name
    // without queueing. nullptr when another connection owns it. Throws DBusError.
    static std::unique_ptr<ApplicationService> claim(SessionBus& bus, const std::string& name, Handlers handlers);
    // Releases the name and withdraws the interface.
    ~ApplicationService();
    ApplicationService(const ApplicationService&) = delete;
    ApplicationService& operator=(const ApplicationService&) = delete;

    // "fr.varnell.Tarvolin" gives "/fr/varnell/Tarvolin".
    static std::string objectPathFor(std::string_view name);

    struct State;

private:
    explicit ApplicationService(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The second launch's side.
class ApplicationClient {
public:
    // Whether some connection owns the name. Throws DBusError.
    static bool hasOwner(SessionBus& bus, const std::string& name);
    // Throw DBusError when the call fails (no owner, refused, timed out).
    static void activate(SessionBus& bus, const std::string& name, const LaunchContext& launch = {});
    static void open(SessionBus& bus, const std::string& name, const std::vector<std::string>& uris,
                     const LaunchContext& launch = {});
    static void activateAction(SessionBus& bus, const std::string& name, const std::string& action,
                               const LaunchContext& launch = {});
};

}  // namespace platform::dbus
