#pragma once
// The application: owns the three long-lived models (AuthService,
// TransferStore, TransferComposer, each made on its first read, in that
// order), the shared singletons (Drive domain manager, login item, update
// checker, delegate), and the scenes: the main window "main" with its File
// menu ("Nouveau transfert…", Ctrl+N; "Quitter", Ctrl+Q), the tray item with
// its popover, the single window "new-transfer" and the settings window. The
// application command "Nouveau transfert…" (Ctrl+N) is one action added to
// every top-level window, so it works in whichever has the keyboard.
//
// The tray icon is always shown: where no tray exists yet, Qt embeds it when
// one appears. Where the desktop offers no tray, the main window is shown at
// launch and keeps "Quitter" reachable; started at login, the program first
// gives the panel trayGracePeriod to bring its tray.
//
// Everything is built from a Config: the program entry fills it with the real
// parts (productionConfig, in ProductionConfig.cpp), tests with the fake
// service, temporary folders and stand-ins. Each scene's content is made by
// one small function in TarvolinApp.cpp (makeMainContent, makePopoverContent,
// ...); the popover's window is a PopoverWindow.
//
// Threads: the GUI thread only (the main queue); the models' own workers hop
// there.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/DBus/LaunchContext.h"
#include "Platform/DBus/NotificationCenter.h"
#include "Platform/Desktop/AddressOpener.h"
#include "Platform/Desktop/FileManagerBookmarks.h"
#include "Platform/Desktop/LoginItemService.h"
#include "Platform/FileProvider/DomainHost.h"
#include "Platform/FileProvider/DomainManager.h"
#include "Platform/FileProvider/DomainSignaller.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Keyring/Keyring.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Settings/Settings.h"
#include "Platform/System/SystemInfo.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/App/UpdateChecker.h"
#include "Tarvolin/Shell/PopoverWindow.h"
#include "Tarvolin/Views/AppEnvironment.h"

#include <QMainWindow>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace platform::dbus {
class SessionBus;
}  // namespace platform::dbus

namespace tarvolin {

class APIClient;
class DesktopShortcut;
class Keychain;
class TransferService;

class TarvolinApp final : public QObject, public AppEnvironment {
    Q_OBJECT

public:
    static constexpr const char* applicationId = "fr.varnell.Tarvolin";
    // Started at login without a tray: how long the panel has to bring one
    // before the main window opens instead.
    static constexpr std::chrono::seconds trayGracePeriod{10};

    struct Config {
        platform::MainQueue* mainQueue = nullptr;  // default: MainQueue::shared()
        platform::Clock* clock = nullptr;          // default: SystemClock::shared()
        // The user defaults file ("serverBaseURL", "showDriveOnDesktop", ...).
        std::filesystem::path settingsFile;
        // The transfer engine's pending-transfers file.
        std::filesystem::path pendingTransfersFile;
        // The File Provider domain registry and mounts.
        std::filesystem::path fileProviderRoot;
        // The desktop folder of the Drive shortcut.
        std::function<std::optional<std::filesystem::path>()> desktopLocator;
        platform::SystemInfo systemInfo;

        std::shared_ptr<platform::http::HttpClient> http;
        // Required, as are busNotifications and notifications: the constructor
        // throws std::invalid_argument without them (no stand-in is built in).
        std::shared_ptr<platform::keyring::Keyring> keyring;
        // Finder-action notifications and the Drive's refused-key notice.
        std::shared_ptr<platform::dbus::NotificationCenter> busNotifications;
        std::shared_ptr<platform::notifications::UserNotificationCenter> notifications;
        std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard;
        std::shared_ptr<platform::AddressOpener> opener;
        // What serves the Drive domain (the vennacor program, kept running).
        std::shared_ptr<platform::fileprovider::DomainHost> domainHost;
        std::shared_ptr<platform::fileprovider::DomainSignaller> signaller;
        std::shared_ptr<platform::desktop::FileManagerBookmarks> sidebar;  // optional
        std::shared_ptr<platform::LoginItemService> loginItems;
        std::shared_ptr<LaunchAtLogin::Alert> loginAlert;
        UpdateChecker::Config updates;
        // Whether the desktop shows tray items now; default: QSystemTrayIcon::isSystemTrayAvailable().
        std::function<bool()> trayAvailable;
    };

    // The real parts: XDG folders, the Secret Service, the session bus (may be
    // null: no notifications), libcurl, xdg-open, the Qt clipboard and dialogs,
    // the vennacor program kept running by a restarting host. `program` is the
    // running program (the autostart entry starts it).
    static Config productionConfig(platform::dbus::SessionBus* bus, const std::filesystem::path& program);
    // The vennacor program: $TARVOLIN_VENNACOR, the build's own, or the one beside `program`.
    static std::filesystem::path vennacorProgram(const std::filesystem::path& program);

    // GUI thread. Builds nothing but the delegate, which subscribes at once.
    explicit TarvolinApp(Config config, QObject* parent = nullptr);
    // GUI thread. Closes the windows, stops the start-up task (serving the
    // queue meanwhile) and destroys the models in the reverse order.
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
    bool hasVisibleWindows() const;
    bool isTrayAvailable() const;
    // Started at login without a tray: the grace period has not ended yet.
    bool isWaitingForATray() const { return trayFallbackTask_ && !trayWaitOver_; }
    // The program's start: the hosts of the domains registered in an earlier
    // run start again, on a task of their own. Its exit: they stop (their
    // mounts go with the program) and stay registered; nothing else is torn down.
    void serveRegisteredDomains();
    void stopServingDomains();

    // The scenes, for the program and the tests (null until made).
    QMainWindow* mainWindow() const { return mainWindow_; }
    QWidget* newTransferWindow() const { return newTransferWindow_; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    PopoverWindow* popover() const { return popover_; }
    QMenu* trayMenu() const { return trayMenu_.get(); }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QAction* newTransferAction() const { return newTransferAction_; }
    QAction* quitAction() const { return quitAction_; }
    // Shows the popover under the tray item (the tray menu's "Ouvrir Tarvolin").
    void showPopover();
    // Opens or closes it (what a click on the tray item does).
    void togglePopover();

    // What was made, in order: "auth", "transfers", "composer", "drive", ...
    const std::vector<std::string>& madeModels() const { return made_; }
    bool hasModel(std::string_view name) const;

    platform::Settings& settings() { return *settings_; }
    platform::fileprovider::DomainManager& domains();
    APIClient& api();
    Keychain& keychain();
    platform::Clock& clock() { return *clock_; }
    platform::MainQueue& mainQueue() { return *mainQueue_; }

    // Set by the program entry: called by quit() instead of QCoreApplication::quit().
    std::function<void()> onQuit;

private:
    // One function per scene content.
    QWidget* makeMainContent();
    QWidget* makePopoverContent();
    QWidget* makeNewTransferContent();
    QWidget* makeSettingsContent();
    void makeTrayItem();
    void ensureMainWindow();
    void ensurePopover();
    QRect trayIconGeometry() const;
    void ensureNewTransferWindow();
    void ensureSettingsWindow();
    // Shows, raises and activates a window, for the launch being answered; it carries the application's commands.
    void present(QWidget* window);
    void addApplicationCommands(QWidget* window);
    // Started at login with no tray: the main window, unless a tray comes within the grace period.
    void openMainWindowUnlessATrayComes();
    void endLaunch();

    // Stopped first by the destructor: a worker waiting on a hop of the
    // clipboard gives up instead of waiting for a GUI thread that no longer
    // serves its queue.
    std::stop_source stop_;
    Config config_;
    platform::MainQueue* mainQueue_;
    platform::Clock* clock_;
    std::vector<std::string> made_;
    // The launch whose request is being answered.
    platform::dbus::LaunchContext launch_;

    std::unique_ptr<platform::Settings> settings_;
    std::unique_ptr<platform::fileprovider::DomainManager> domains_;
    std::unique_ptr<APIClient> api_;
    std::unique_ptr<Keychain> keychain_;
    std::unique_ptr<DesktopShortcut> shortcut_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<DriveManager> drive_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<TransferService> engine_;
    std::unique_ptr<TransferStore> transfers_;
    platform::Subscription forgettingAtSignOut_;  // the store forgets the account at sign-out
    std::unique_ptr<TransferComposer> composer_;
    std::unique_ptr<LaunchAtLogin> launchAtLogin_;
    std::unique_ptr<UpdateChecker> updates_;

    std::unique_ptr<platform::Task> servingTask_;
    std::unique_ptr<platform::Task> trayFallbackTask_;
    std::atomic<bool> trayWaitOver_{false};

    QPointer<QMainWindow> mainWindow_;
    QPointer<QWidget> newTransferWindow_;
    QPointer<QWidget> settingsWindow_;
    QPointer<PopoverWindow> popover_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QAction* newTransferAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QObject* trayLabel_ = nullptr;
    std::unique_ptr<QMenu> trayMenu_;
};

}  // namespace tarvolin
