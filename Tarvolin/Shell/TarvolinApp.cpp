#include "Tarvolin/Shell/TarvolinApp.h"

#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/Shell/WindowActivation.h"
#include "Tarvolin/Widgets/DetachedWork.h"

#include <QCoreApplication>

namespace tarvolin {

TarvolinApp::TarvolinApp(Config config, QObject* parent)
    : QObject(parent),
      models_(config),
      windows_(std::make_unique<AppWindows>(*this, models_.clock(), applicationId)),
      tray_(std::make_unique<TrayItem>(*this, *windows_, models_.mainQueue(), models_.clock(),
                                       std::move(config.trayAvailable))) {}

TarvolinApp::~TarvolinApp() {
    models_.requestStop();
    tray_.reset();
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

void TarvolinApp::openWindow(std::string_view identifier) { windows_->open(identifier, launch_); }
void TarvolinApp::openSettings() { windows_->openSettings(launch_); }

void TarvolinApp::quit() {
    if (onQuit) onQuit();
    else QCoreApplication::quit();
}

void TarvolinApp::endLaunch() { tarvolin::endLaunch(std::exchange(launch_, {})); }

void TarvolinApp::launch(bool showMainWindow) {
    tray_->show();
    if (showMainWindow) openWindow("main");
    else tray_->waitForATrayAtLogin();
}

void TarvolinApp::openURLs(const std::vector<std::string>& urls, const platform::dbus::LaunchContext& launch) {
    launch_ = launch;
    std::vector<std::string> files;
    std::vector<std::string> addresses;
    for (const auto& url : urls) (AppDelegate::isApplicationAddress(url) ? addresses : files).push_back(url);
    for (const auto& address : addresses) {
        // Like a view's address callback: the main window comes up to take it.
        if (!delegate().hasAddressHandler()) openWindow("main");
        delegate().openAddress(address);
    }
    if (!files.empty() || urls.empty()) {
        delegate().openURLs(files);
        if (!delegate().hasOpenedFilesHandler()) openWindow("main");
    }
    endLaunch();
}

void TarvolinApp::reopen(const platform::dbus::LaunchContext& launch) {
    launch_ = launch;
    // The delegate opens the main window when none is visible and lets the
    // platform go on with its own handling, which here brings the main window
    // to the front in every case: it may be buried, or never built when the
    // program started at login.
    if (delegate().shouldHandleReopen(windows_->hasVisibleWindows())) openWindow("main");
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
