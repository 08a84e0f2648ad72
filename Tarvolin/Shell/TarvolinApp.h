#pragma once
// The application: composes the models (AppModels), the windows (AppWindows)
// and the tray item (TrayItem), is the views' environment over them, and
// routes the program's launches: its own start (launch) and the requests of
// later launches (the bus's Open, Activate and ActivateAction).
//
// Everything is built from a Config: the program entry fills it with the real
// parts (productionConfig, in ProductionConfig.cpp), tests with the fake
// service, temporary folders and stand-ins; a missing part is refused.
//
// Threads: the GUI thread only (the main queue); the models' own workers hop
// there.

#include "Contract/TarvolinContract.h"
#include "Platform/DBus/LaunchContext.h"
#include "Tarvolin/App/AppModels.h"
#include "Tarvolin/Shell/AppWindows.h"
#include "Tarvolin/Shell/TrayItem.h"
#include "Tarvolin/Views/AppEnvironment.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dbus {
class SessionBus;
}  // namespace platform::dbus

namespace tarvolin {

class TarvolinApp final : public QObject, public AppEnvironment {
    Q_OBJECT

public:
    static constexpr const char* applicationId = contract::applicationId.data();  // a literal: null-terminated

    // The models' parts, and the tray's.
    struct Config : AppModels::Config {
        // Whether the desktop shows tray items now.
        std::function<bool()> trayAvailable;
    };

    // The real parts: XDG folders, the Secret Service, the session bus (may be
    // null: no notifications), libcurl, xdg-open, the Qt clipboard, dialogs and
    // tray, the vennacor program kept running by a restarting host. `program`
    // is the running program (the autostart entry starts it).
    static Config productionConfig(platform::dbus::SessionBus* bus, const std::filesystem::path& program);
    // The vennacor program: $TARVOLIN_VENNACOR, the build's own, or the one beside `program`.
    static std::filesystem::path vennacorProgram(const std::filesystem::path& program);

    // GUI thread. Builds nothing but the delegate, which subscribes at once.
    // Throws std::invalid_argument naming the missing parts.
    explicit TarvolinApp(Config config, QObject* parent = nullptr);
    // GUI thread. The tray item and the windows go, then the work the views
    // started, then the models.
    ~TarvolinApp() override;

    // AppEnvironment.
    AuthService& auth() override;
    TransferStore& transfers() override;
    TransferComposer& composer() override;
    DriveManager& driveManager() override;
    LaunchAtLogin& launchAtLogin() override;
    UpdateChecker& updates() override;
    AppDelegate& delegate() override;
    platform::AddressOpener& addressOpener() override;
    platform::pasteboard::Pasteboard& pasteboard() override;
    platform::notifications::UserNotificationCenter& notifications() override;
    void openWindow(std::string_view identifier) override;
    void openSettings() override;
    void quit() override;

    // The program. Shows the tray item (whose label reads auth and transfers
    // and starts the restore and then the update loop); shows the main window
    // when `showMainWindow`, else waits for a tray (TrayItem::waitForATrayAtLogin).
    void launch(bool showMainWindow = true);
    // The requests of later launches (the bus's Open, Activate and
    // ActivateAction): a window one of them shows comes forward for `launch`,
    // which then ends.
    //
    // One batch the system asks to open (command line, the bus's Open):
    // "tarvolin:" addresses go to the main window's address handler, the rest
    // is one batch for the delegate (an empty list too).
    void openURLs(const std::vector<std::string>& urls, const platform::dbus::LaunchContext& launch = {});
    // Activate, the program started again without files: the delegate's
    // reopen handling, then the main window, built if need be, comes to the front.
    void reopen(const platform::dbus::LaunchContext& launch = {});
    // ActivateAction: "new-transfer", "main", "settings", "quit".
    void activateAction(const std::string& name, const platform::dbus::LaunchContext& launch = {});

    AppModels& models() { return models_; }
    AppWindows& windows() { return *windows_; }
    TrayItem& tray() { return *tray_; }

    // Set by the program entry: called by quit() instead of QCoreApplication::quit().
    std::function<void()> onQuit;

private:
    void endLaunch();

    // Destroyed last: the scenes and the views' work end first.
    AppModels models_;
    // The launch whose request is being answered.
    platform::dbus::LaunchContext launch_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<TrayItem> tray_;
};

}  // namespace tarvolin
