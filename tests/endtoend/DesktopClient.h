#pragma once
// The desktop around the program on an X11 screen, as a journey drives it:
// the top-level windows (title, kind, whether shown, stacking order, a text
// property), keys typed through XTEST, closing a window as a window manager's
// close button does, a system tray (XEmbed) that can start at any moment and
// embeds the icons that ask to dock, and the startup-notification messages
// programs send to the root window. There is no window manager: the program
// places and focuses its windows itself.
//
// Threads: the test's thread only. Events are read when the test asks.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace endtoend {

class DesktopClient {
public:
    struct Window {
        std::uint32_t id = 0;
        std::string title;   // _NET_WM_NAME
        std::string kind;    // the first _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
        bool shown = false;  // viewable: mapped, and so is every ancestor
    };

    // X keysyms.
    static constexpr std::uint32_t controlKey = 0xffe3;
    static constexpr std::uint32_t nKey = 0x006e;

    explicit DesktopClient(const std::string& display);
    ~DesktopClient();
    DesktopClient(const DesktopClient&) = delete;
    DesktopClient& operator=(const DesktopClient&) = delete;
    bool connected() const { return connection_ != nullptr; }

    // The root's children, bottom of the stack first.
    std::vector<Window> topLevels();
    // The shown normal top-level window with this title (tool windows may carry the program's name), or
    // the shown window of this kind.
    std::optional<Window> shownWindow(const std::string& title);
    std::optional<Window> shownWindowOfKind(const std::string& kind);
    // Whether `window` is above every other shown top-level window that has a title.
    bool isTopmostTitled(std::uint32_t window);
    // A UTF-8 or Latin-1 text property of a window.
    std::optional<std::string> textProperty(std::uint32_t window, const std::string& name);

    // The window that has the keyboard (0: none).
    std::uint32_t focusedWindow();
    // Presses the keys in order and releases them in reverse, through XTEST.
    bool typeChord(std::initializer_list<std::uint32_t> keysyms);
    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    void closeWindow(std::uint32_t window);

    // A system tray on screen 0: owns _NET_SYSTEM_TRAY_S0 and tells the screen so (MANAGER).
    bool startTray();
    // The icons docked in the tray so far, in order.
    std::vector<std::uint32_t> dockedIcons();
    // Whether an icon has docked in the tray and shows there.
    bool showsADockedIcon();
    // Whether a window is viewable.
    bool isShown(std::uint32_t window);

    // The startup-notification messages received so far, whole ("remove: ID=...").
    std::vector<std::string> startupMessages();

private:
    std::uint32_t atom(const std::string& name);
    std::string atomName(std::uint32_t atom);
    std::optional<std::uint32_t> keycodeOf(std::uint32_t keysym);
    void pump();
    void handleClientMessage(const void* event);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t tray_ = 0;
    std::map<std::string, std::uint32_t> atoms_;
    std::vector<std::uint32_t> docked_;
    std::map<std::uint32_t, std::string> partialMessages_;  // by sending window
    std::vector<std::string> startupMessages_;
};

}  // namespace endtoend
