/*
 * Runs a GLib main loop with its own session bus connection on a separate thread. The constructor
 * starts the thread and waits until the loop is running; the destructor stops the loop and joins.
 * The setup function runs on that thread, after the connection is made and before the loop starts.
 */
#include "tests/endtoend/BusLoop.h"

#include <gio/gio.h>

namespace endtoend {

BusLoop::BusLoop(std::function<void(GDBusConnection*)> setup) {
    thread_ = std::thread([this, setup = std::move(setup)] { serve(setup); });
    std::unique_lock lock(mutex_);
    // Returns even when no connection could be made, in which case setup was not called and
    // uniqueName() is empty.
    ready_.wait(lock, [&] { return started_; });
}

BusLoop::~BusLoop() {
    g_main_loop_quit(loop_);
    thread_.join();
}

std::string BusLoop::uniqueName() const {
    const gchar* name = connection_ ? g_dbus_connection_get_unique_name(connection_) : nullptr;
    return name ? name : "";
}

bool BusLoop::requestName(GDBusConnection* connection, const std::string& name) {
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // 1 means that the caller became the name's primary owner. Any other answer, such as the name
    // being taken, counts as a refusal.
    return answer == 1;
}

void BusLoop::serve(const std::function<void(GDBusConnection*)>& setup) {
    GMainContext* context = g_main_context_new();
    // Must come before the connection is made and setup runs, so that what they register is
    // dispatched by this thread's loop.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        // A connection of its own rather than the process's shared one, so it can be closed below
        // without affecting other users.
        connection_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        g_free(address);
    }
    if (connection_) setup(connection_);
    // Ready once the loop runs, so that a quit from the destructor cannot come before it.
    GSource* running = g_idle_source_new();
    g_source_set_callback(
        running,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<BusLoop*>(data);
            {
                std::lock_guard lock(self->mutex_);
                self->started_ = true;
            }
            self->ready_.notify_all();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(running, context);
    g_source_unref(running);
    g_main_loop_run(loop_);
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace endtoend
