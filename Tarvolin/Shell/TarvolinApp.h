#pragma once
// The application: the view environment over the models (AppModels) and the
// windows (AppWindows), and the tray item with its popover.
//
// The tray icon is always shown: where no tray exists yet, Qt embeds it when
// one appears. Where the desktop offers no tray, the main window is shown at
// launch and keeps "Quitter" reachable; started at login, the program first
// gives the panel trayGracePeriod to bring its tray.
//
// Everything is built from a Config: the program entry fills it with the real
// parts (productionConfig, in ProductionConfig.cpp), tests with the fake
// service, temporary folders and stand-ins; a missing part is refused.
//
// Threads: the GUI thread only (the main queue); the models' own workers hop
// there.

#include "Platform/Concurrency/Task.h"
#include "Platform/DBus/LaunchContext.h"
#include "Tarvolin/App/AppModels.h"
#include "Tarvolin/Shell/AppWindows.h"
#include "Tarvolin/Views/AppEnvironment.h"

#include <QMenu>
#include <QObject>
#include <QRect>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace platform::dbus {
class SessionBus;
}  // namespace platform::dbus

namespace tarvolin {

class TarvolinApp final : public QObject, public AppEnvironment {
    Q_OBJECT

public:
    static constexpr const char* applicationId = "fr.varnell.Tarvolin";
    // Started at login without a tray: how long the panel has to bring one
    // before the main window opens instead.
    static constexpr std::chrono::seconds trayGracePeriod{10};

    // The models' parts, and the shell's own; every one is required.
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
    // GUI thread. Closes the windows, ends the work the views started, then
    // the models go (AppModels).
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
    // when `showMainWindow`, else when no tray has come within trayGracePeriod.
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
    bool isTrayAvailable() const;
    // Started at login without a tray: the grace period has not ended yet.
    bool isWaitingForATray() const { return trayFallbackTask_ && !trayWaitOver_; }

    // The tray item, for the program and the tests (null until made).
    QMenu* trayMenu() const { return trayMenu_.get(); }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    // Shows the popover under the tray item (the tray menu's "Ouvrir Tarvolin").
    void showPopover();
    // Opens or closes it (what a click on the tray item does).
    void togglePopover();

    AppModels& models() { return models_; }
    AppWindows& windows() { return *windows_; }

    // Set by the program entry: called by quit() instead of QCoreApplication::quit().
    std::function<void()> onQuit;

private:
    void makeTrayItem();
    QRect trayIconGeometry() const;
    // Started at login with no tray: the main window, unless a tray comes within the grace period.
    void openMainWindowUnlessATrayComes();
    void endLaunch();

    // Destroyed last: the scenes and the views' work end first.
    AppModels models_;
    std::function<bool()> trayAvailable_;
    // The launch whose request is being answered.
    platform::dbus::LaunchContext launch_;

    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<platform::Task> trayFallbackTask_;
    std::atomic<bool> trayWaitOver_{false};

    QSystemTrayIcon* trayIcon_ = nullptr;
    QObject* trayLabel_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
};

}  // namespace tarvolin
