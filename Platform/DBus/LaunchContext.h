#pragma once
// What a launching program hands over so that the window it asked for may
// take the focus: the X11 startup-notification id and the Wayland activation
// token. A program started by a launcher finds them in its environment; a
// second launch passes them on in org.freedesktop.Application's platform data
// ("desktop-startup-id", "activation-token"). Texts from another process:
// the window side checks them before use.
//
// Threads: a plain value; fromEnvironment() reads the environment.

#include <string>

namespace platform::dbus {

struct LaunchContext {
    std::string startupId;        // $DESKTOP_STARTUP_ID, "desktop-startup-id"
    std::string activationToken;  // $XDG_ACTIVATION_TOKEN, "activation-token"

    // The launch of this process.
    static LaunchContext fromEnvironment();
    bool operator==(const LaunchContext&) const = default;
};

}  // namespace platform::dbus
