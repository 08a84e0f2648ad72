#pragma once
// Bringing a window forward for a launch: the launching program's X11
// startup id or Wayland activation token goes where the desktop reads it, so
// that the window it asked for may take the focus, and the launch's feedback
// (the busy pointer) ends.
//
// On Wayland, Qt's shell takes the token from XDG_ACTIVATION_TOKEN when a
// window asks to be activated. On X11 the window carries _NET_STARTUP_ID
// before it is shown or raised, which the window manager matches with the
// launch (whose time decides whether the window may take the focus), and a
// "remove" message ends the launch, as the startup-notification protocol
// asks; Qt itself does so only for the launch of its own process.
//
// Ids and tokens come from another process: only short printable texts
// without spaces, quotes or backslashes are used, anything else is ignored.
//
// Threads: GUI thread.

#include "Platform/DBus/LaunchContext.h"

#include <string_view>

class QWidget;

namespace tarvolin {

// Shows, raises and activates the window, for the launch when there is one.
void presentForLaunch(QWidget* window, const platform::dbus::LaunchContext& launch);
// Ends the launch, whether a window was shown for it or not.
void endLaunch(const platform::dbus::LaunchContext& launch);
// Whether a startup id or token can be used as it is.
bool isUsableLaunchText(std::string_view text);

}  // namespace tarvolin
