#include "Tarvolin/Shell/TarvolinApp.h"

#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/Shell/WindowActivation.h"
#include "Tarvolin/Views/MenuBarIconLabel.h"
#include "Tarvolin/Widgets/DetachedWork.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <stdexcept>

namespace tarvolin {

// The tray item is shown also where the desktop has no tray yet: Qt puts it
// in the tray that comes later. Its label (MenuBarIconLabel) reads auth and
// transfers, draws the icon and runs the start-up task (restore, then the
// update loop) either way.
void TarvolinApp::makeTrayItem() {
    if (trayIcon_) return;
    trayIcon_ = new QSystemTrayIcon(windows_->applicationIcon(), this);
    trayIcon_->setToolTip(QStringLiteral("Tarvolin"));
    trayMenu_ = std::make_unique<QMenu>();
    // Some panels only ever show this menu: it opens the popover too.
    trayMenu_->addAction(QStringLiteral("Ouvrir Tarvolin"), this, [this] { showPopover(); });
    trayMenu_->addAction(QStringLiteral("Nouveau transfert…"), this, [this] { openWindow("new-transfer"); });
    trayMenu_->addAction(QStringLiteral("Fenêtre principale"), this, [this] { openWindow("main"); });
    trayMenu_->addAction(QStringLiteral("Réglages…"), this, [this] { openSettings(); });
    trayMenu_->addSeparator();
    trayMenu_->addAction(QStringLiteral("Quitter"), this, [this] { quit(); });
    trayIcon_->setContextMenu(trayMenu_.get());
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePopover();
        else if (reason == QSystemTrayIcon::MiddleClick) showPopover();
    });
    trayLabel_ = new MenuBarIconLabel(*this, *trayIcon_, this);
    trayIcon_->show();
}

// ----------------------------------------------------------------------------

namespace {

std::function<bool()> required(std::function<bool()> trayAvailable) {
    if (!trayAvailable) throw std::invalid_argument("TarvolinApp: missing trayAvailable");
    return trayAvailable;
}

}  // namespace

TarvolinApp::TarvolinApp(Config config, QObject* parent)
    : QObject(parent),
      models_(config),
      trayAvailable_(required(std::move(config.trayAvailable))),
      windows_(std::make_unique<AppWindows>(*this, models_.clock(), applicationId)) {}

TarvolinApp::~TarvolinApp() {
    models_.requestStop();
    // Cancelled, its hop gives up without waiting for this thread.
    if (trayFallbackTask_) trayFallbackTask_->cancelAndWait();
    delete trayLabel_;
    trayLabel_ = nullptr;
    delete trayIcon_;
    trayIcon_ = nullptr;
    trayMenu_.reset();
    windows_.reset();
    // Sign-outs, linkings and hand-offs the views started use the models.
    stopDetachedWork();
}

AuthService& TarvolinApp::auth() { return models_.auth(); }
TransferStore& TarvolinApp::transfers() { return models_.transfers(); }
TransferComposer& TarvolinApp::composer() { return models_.composer(); }
DriveManager& TarvolinApp::driveManager() { return models_.driveManager(); }
LaunchAtLogin& TarvolinApp::launchAtLogin() { return models_.launchAtLogin(); }
UpdateChecker& TarvolinApp::updates() { return models_.updates(); }
AppDelegate& TarvolinApp::delegate() { return models_.delegate(); }
platform::AddressOpener& TarvolinApp::addressOpener() { return models_.addressOpener(); }
platform::pasteboard::Pasteboard& TarvolinApp::pasteboard() { return models_.pasteboard(); }
platform::notifications::UserNotificationCenter& TarvolinApp::notifications() { return models_.notifications(); }

// ----------------------------------------------------------------------------
// Windows.

void TarvolinApp::openWindow(std::string_view identifier) { windows_->open(identifier, launch_); }
void TarvolinApp::openSettings() { windows_->openSettings(launch_); }

void TarvolinApp::endLaunch() { tarvolin::endLaunch(std::exchange(launch_, {})); }

void TarvolinApp::quit() {
    if (onQuit) onQuit();
    else QCoreApplication::quit();
}

QRect TarvolinApp::trayIconGeometry() const { return trayIcon_ ? trayIcon_->geometry() : QRect(); }

void TarvolinApp::showPopover() { windows_->showPopover(trayIconGeometry()); }

void TarvolinApp::togglePopover() { windows_->togglePopover(trayIconGeometry()); }

// ----------------------------------------------------------------------------
// The program's hand-offs.

bool TarvolinApp::isTrayAvailable() const { return trayAvailable_(); }

void TarvolinApp::launch(bool showMainWindow) {
    makeTrayItem();
    if (showMainWindow) openWindow("main");
    else if (!isTrayAvailable()) openMainWindowUnlessATrayComes();
}

void TarvolinApp::openMainWindowUnlessATrayComes() {
    trayFallbackTask_ = std::make_unique<platform::Task>([this](std::stop_token stop) {
        if (!models_.clock().sleepFor(trayGracePeriod, stop)) return;
        // A main window made meanwhile (a launch from the menu) was the user's to close.
        models_.mainQueue().runSync(
            [this] {
                if (!windows_->mainWindow() && !isTrayAvailable()) openWindow("main");
            },
            stop);
        trayWaitOver_ = true;
    });
}

void TarvolinApp::openURLs(const std::vector<std::string>& urls, const platform::dbus::LaunchContext& launch) {
    launch_ = launch;
    std::vector<std::string> files;
    std::vector<std::string> addresses;
    for (const auto& url : urls) (AppDelegate::isApplicationAddress(url) ? addresses : files).push_back(url);
    for (const auto& address : addresses) {
        // Like a view's address callback: the main window comes up to take it.
        if (!models_.delegate().hasAddressHandler()) openWindow("main");
        models_.delegate().openAddress(address);
    }
    if (!files.empty() || urls.empty()) {
        models_.delegate().openURLs(files);
        if (!models_.delegate().hasOpenedFilesHandler()) openWindow("main");
    }
    endLaunch();
}

void TarvolinApp::reopen(const platform::dbus::LaunchContext& launch) {
    launch_ = launch;
    // The delegate opens the main window when none is visible and lets the
    // platform go on with its own handling, which here brings the main window
    // to the front in every case: it may be buried, or never built when the
    // program started at login.
    if (models_.delegate().shouldHandleReopen(windows_->hasVisibleWindows())) openWindow("main");
    endLaunch();
}

void TarvolinApp::activateAction(const std::string& name, const platform::dbus::LaunchContext& launch) {
    launch_ = launch;
    if (name == "new-transfer" || name == "main") openWindow(name);
    else if (name == "settings") openSettings();
    else if (name == "quit") quit();
    endLaunch();
}

}  // namespace tarvolin
