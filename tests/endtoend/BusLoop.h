#pragma once
// A connection of its own to the test's session bus, served by a GLib loop
// on a thread of its own: what the desktop's services that a journey plays
// (a tray watcher, a slow keyring) stand on. `setup` runs on that thread
// before the loop starts, so objects registered there are served by it.
//
// Threads: construct and destroy on one thread; connection() from any.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;

namespace endtoend {

class BusLoop {
public:
    explicit BusLoop(std::function<void(GDBusConnection*)> setup);
    ~BusLoop();
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    // Null when the bus could not be reached.
    GDBusConnection* connection() const { return connection_; }
    std::string uniqueName() const;

    // Asks for a well-known name without queueing; whether it became the primary owner.
    static bool requestName(GDBusConnection* connection, const std::string& name);

private:
    void serve(const std::function<void(GDBusConnection*)>& setup);

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
};

}  // namespace endtoend
