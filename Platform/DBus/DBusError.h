#pragma once
// A failure of the session bus: no bus, a closed connection, a malformed name.

#include <stdexcept>

namespace platform::dbus {

class DBusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform::dbus
