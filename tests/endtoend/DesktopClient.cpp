/*
 * Each query here sends one request and waits for its reply on a single XCB connection, so answers
 * describe the server at that moment and nothing is kept but atom numbers. Events are different:
 * they stay queued until dockedIcons() or startupMessages() calls pump(), which hands client
 * messages to handleClientMessage() to embed icons or join startup texts. Requests without a reply
 * are flushed or followed by a round trip, since they would otherwise wait in the client's buffer.
 * Callers check connected() first, because the other methods use the connection unchecked.
 */
#include "tests/endtoend/DesktopClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace endtoend {

namespace {

// XCB allocates replies with malloc, so the deleter has to be free and not delete.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// A failed request gives a null reply, which the pointer holds without calling free; callers test
// it before reading.
template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// XEmbed and system-tray messages.
constexpr std::uint32_t requestDock = 0;
// Equal to requestDock, but never confused with it: the message type tells them apart, _XEMBED
// here and _NET_SYSTEM_TRAY_OPCODE there.
constexpr std::uint32_t embeddedNotify = 0;

// Builds a format-32 message, whose 20 bytes of data hold five words. The count is not checked, so
// `data` must have at most five values.
xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type,
                                         std::initializer_list<std::uint32_t> data) {
    // Zeroed first, so words the caller leaves out are sent as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::size_t index = 0;
    for (std::uint32_t value : data) event.data.data32[index++] = value;
    return event;
}

}  // namespace

DesktopClient::DesktopClient(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, and that object still has to be disconnected.
    // connection_ then stays null, which is what connected() reports.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen named in the display: ":5.1" gives screenNumber 1, hence one step from
    // the first root.
    for (int index = 0; index < screenNumber && screens.rem; ++index) xcb_screen_next(&screens);
    root_ = screens.data->root;
    // Startup-notification messages come to the root window with this mask.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    // Without the flush the mask could stay in the buffer, and startup messages sent meanwhile
    // would not reach this client.
    xcb_flush(connection_);
}

// Disconnecting also ends the tray: the server destroys its window and drops its selection.
DesktopClient::~DesktopClient() {
    if (connection_) xcb_disconnect(connection_);
}

// One round trip for a name's first use, then the map answers. The 0 lets the server create a
// missing atom, so XCB_ATOM_NONE means that the request failed.
std::uint32_t DesktopClient::atom(const std::string& name) {
    auto known = atoms_.find(name);
    if (known != atoms_.end()) return known->second;
    auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.c_str()), nullptr));
    std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    atoms_[name] = value;
    return value;
}

// The name in the reply has no terminating NUL, so its length is taken from the reply. Empty when
// the request fails.
std::string DesktopClient::atomName(std::uint32_t value) {
    auto reply = owned(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, value), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()), std::size_t(xcb_get_atom_name_name_length(reply.get())));
}

std::optional<std::string> DesktopClient::textProperty(std::uint32_t window, const std::string& name) {
    // The length is counted in 32-bit units: 4096 reads at most 16384 bytes of the text.
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    // A property that is absent has type XCB_ATOM_NONE and yields nullopt, while one that is
    // present but empty yields an empty string.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       std::size_t(xcb_get_property_value_length(reply.get())));
}

// A window already destroyed gives no reply and counts as not shown.
bool DesktopClient::isShown(std::uint32_t window) {
    auto attributes =
        owned(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Every window costs several round trips, so the list is no single snapshot. A window destroyed on
// the way stays in it with an empty title and kind, not shown.
std::vector<DesktopClient::Window> DesktopClient::topLevels() {
    std::vector<Window> windows;
    auto tree = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
        Window window;
        window.id = children[index];
        window.title = textProperty(window.id, "_NET_WM_NAME").value_or("");
        window.shown = isShown(window.id);
        auto types = owned(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window.id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 1),
            nullptr));
        // One atom is 4 bytes. A missing property, or one of a type other than ATOM, returns no
        // value and leaves the kind empty.
        if (types && xcb_get_property_value_length(types.get()) >= 4)
            window.kind = atomName(*static_cast<const std::uint32_t*>(xcb_get_property_value(types.get())));
        windows.push_back(std::move(window));
    }
    return windows;
}

// A window that sets no type has an empty kind and is not found here, even if its title matches.
std::optional<DesktopClient::Window> DesktopClient::shownWindow(const std::string& title) {
    for (auto& window : topLevels())
        if (window.shown && window.title == title && window.kind == "_NET_WM_WINDOW_TYPE_NORMAL") return window;
    return std::nullopt;
}

std::optional<DesktopClient::Window> DesktopClient::shownWindowOfKind(const std::string& kind) {
    for (auto& window : topLevels())
        if (window.shown && window.kind == kind) return window;
    return std::nullopt;
}

// The list runs from bottom to top, so the last match is the highest. A `window` that is hidden or
// untitled is never the match.
bool DesktopClient::isTopmostTitled(std::uint32_t window) {
    std::uint32_t topmost = 0;
    for (const auto& candidate : topLevels())
        if (candidate.shown && !candidate.title.empty()) topmost = candidate.id;
    return topmost == window;
}

// Looks only at the first keysym of each keycode, the one typed without modifiers. With
// min_keycode 8 and 7 keysyms per keycode, code 49 reads entry 343 and means keycode 57.
std::optional<std::uint32_t> DesktopClient::keycodeOf(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const std::uint8_t count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
    auto mapping = owned(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
    if (!mapping) return std::nullopt;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int code = 0; code < count; ++code)
        if (keysyms[code * mapping->keysyms_per_keycode] == keysym) return setup->min_keycode + code;
    return std::nullopt;
}

// The server may also answer 1 (PointerRoot), where the keyboard follows the pointer; that is not
// a window id.
std::uint32_t DesktopClient::focusedWindow() {
    auto focus = owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return focus ? focus->focus : 0;
}

bool DesktopClient::typeChord(std::initializer_list<std::uint32_t> keysyms) {
    std::vector<std::uint8_t> codes;
    // All keysyms are resolved before any key is pressed, so an unknown one returns false with no
    // key left down.
    for (std::uint32_t keysym : keysyms) {
        auto code = keycodeOf(keysym);
        if (!code) return false;
        codes.push_back(std::uint8_t(*code));
    }
    for (std::uint8_t code : codes)
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken the keys when it answers.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return true;
}

// A request the program may act on or ignore. With an empty event mask the server delivers it to
// the client that created the window.
void DesktopClient::closeWindow(std::uint32_t window) {
    auto event = clientMessage(window, atom("WM_PROTOCOLS"), {atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

bool DesktopClient::startTray() {
    tray_ = xcb_generate_id(connection_);
    auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, tray_, root_, 1000, 0, 200, 32, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // Icons become children of this window, and isShown() needs every ancestor mapped.
    xcb_map_window(connection_, tray_);
    const std::uint32_t selection = atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(connection_, tray_, selection, XCB_CURRENT_TIME);
    auto owner =
        owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    // Setting the owner has no reply, so ownership is read back. MANAGER goes out only afterwards,
    // because programs that hear it look up the selection's owner to dock.
    if (!owner || owner->owner != tray_) return false;
    auto manager = clientMessage(root_, atom("MANAGER"), {XCB_CURRENT_TIME, selection, tray_});
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    xcb_flush(connection_);
    return true;
}

std::vector<std::uint32_t> DesktopClient::dockedIcons() {
    pump();
    return docked_;
}

// Docking is not enough: the icon must also map itself after the embedding notice.
bool DesktopClient::showsADockedIcon() {
    auto icons = dockedIcons();
    return std::any_of(icons.begin(), icons.end(), [&](std::uint32_t icon) { return isShown(icon); });
}

std::vector<std::string> DesktopClient::startupMessages() {
    pump();
    return startupMessages_;
}

// Takes what has arrived without blocking. XCB hands over each event to be freed here.
void DesktopClient::pump() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // Events sent by another client carry the top bit: a client message arrives as 161, and
        // the mask brings it back to 33.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) handleClientMessage(event);
        std::free(event);
    }
}

void DesktopClient::handleClientMessage(const void* raw) {
    const auto* message = static_cast<const xcb_client_message_event_t*>(raw);
    if (message->type == atom("_NET_SYSTEM_TRAY_OPCODE") && message->data.data32[1] == requestDock) {
        // Embeds the icon: it shows itself once told so.
        const xcb_window_t icon = message->data.data32[2];
        // Icons sit 24 pixels apart. The position uses the count before this icon is added, so the
        // third lands at x = 48.
        xcb_reparent_window(connection_, icon, tray_, std::int16_t(24 * docked_.size()), 4);
        auto notify = clientMessage(icon, atom("_XEMBED"), {XCB_CURRENT_TIME, embeddedNotify, 0, tray_, 0});
        xcb_send_event(connection_, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(connection_);
        docked_.push_back(icon);
        return;
    }
    const bool begins = message->type == atom("_NET_STARTUP_INFO_BEGIN");
    if (!begins && message->type != atom("_NET_STARTUP_INFO")) return;
    // Twenty bytes a message; the text ends at its NUL.
    std::string& text = partialMessages_[message->window];
    // Drops what an unfinished message from the same window left. Texts are kept by window, so
    // chunks from several senders can interleave.
    if (begins) text.clear();
    const char* bytes = reinterpret_cast<const char*>(message->data.data8);
    const std::size_t length = strnlen(bytes, 20);
    text.append(bytes, length);
    // A full chunk has no NUL, so a shorter one ends the text: 45 bytes come as 20, 20 and 5, and
    // 40 bytes need a third chunk of length 0.
    if (length < 20) {
        startupMessages_.push_back(text);
        partialMessages_.erase(message->window);
    }
}

}  // namespace endtoend
