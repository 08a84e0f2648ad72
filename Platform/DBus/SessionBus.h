#pragma once
// A private connection to the session bus (GDBus) with its own thread, which
// delivers the signals this process subscribes to. Signals carry text
// arguments only. Every handler learns who sent the signal, so a receiver can
// check the sender before it acts. Any thread may call the members; handlers
// run on the bus thread and must hop elsewhere for long work.

#include "Platform/Concurrency/Observed.h"
#include "Platform/DBus/SignalSender.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::dbus {

struct Signal {
    std::string path;       // object path, e.g. "/fr/varnell/Tarvolin"
    std::string interface;  // e.g. "fr.varnell.Tarvolin"
    std::string member;     // e.g. "driveUnauthorized"
    std::vector<std::string> arguments;
    bool operator==(const Signal&) const = default;
};

class SessionBus {
public:
    using Handler = std::function<void(const Signal&, const SignalSender&)>;

    // Connects to $DBUS_SESSION_BUS_ADDRESS. Throws DBusError.
    static std::unique_ptr<SessionBus> connect();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    std::string uniqueName() const;

    // Broadcasts the signal and flushes it out. Throws DBusError, also for a
    // malformed path, interface or member.
    void emit(const Signal& signal);

    // Calls `handler` for each matching signal from any sender, from every
    // signal sent after the call returns. Ending the subscription waits for a
    // handler running on another thread to return.
    Subscription subscribe(const std::string& path, const std::string& interface, const std::string& member,
                           Handler handler);

    // What else a signal must match, checked by the bus daemon; empty: anything.
    struct Match {
        std::string arg0;  // the first argument, a text
    };
    // As above, narrowed by `match`; an empty path matches every object.
    Subscription subscribe(const std::string& path, const std::string& interface, const std::string& member,
                           Handler handler, const Match& match);

    // For the services of this folder built on the same connection
    // (ApplicationService), so that the signals and the method calls of one
    // sender reach them in the order sent: the GDBusConnection*, and running
    // work on the bus thread (waits for it; at once on the bus thread).
    void* nativeConnection() const;
    void runOnBusThread(const std::function<void()>& work);
    // Who the bus daemon says owns a unique name (process and user).
    SignalSender describeSender(const std::string& uniqueName) const;

private:
    struct State;
    explicit SessionBus(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform::dbus
