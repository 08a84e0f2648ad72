// The real parts of the program, and the vennacor program that serves the Drive.
#include "Contract/TarvolinContract.h"
#include "Platform/DBus/BusNotificationCenter.h"
#include "Platform/DBus/NoNotificationCenter.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/Desktop/DesktopFolder.h"
#include "Platform/Desktop/XdgAddressOpener.h"
#include "Platform/Desktop/XdgAutostart.h"
#include "Platform/FileProvider/Domains/DomainBusSignaller.h"
#include "Platform/FileProvider/Supervisor/FuseProcessHost.h"
#include "Platform/FileProvider/Supervisor/RestartingDomainHost.h"
#include "Platform/Files/Files.h"
#include "Platform/Http/LocalService.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "Platform/Notifications/FreedesktopNotificationCenter.h"
#include "Tarvolin/App/DesktopIntegration.h"
#include "Tarvolin/Shell/ClipboardPasteboard.h"
#include "Tarvolin/Shell/MessageBoxLoginAlert.h"
#include "Tarvolin/Shell/TarvolinApp.h"
#include "Tarvolin/Transfers/PendingTransfersFile.h"

#include <QSystemTrayIcon>
#include <cstdlib>

namespace tarvolin {

namespace {

// The vennacor program kept running: a restarting host around the process host.
class KeptRunningHost final : public platform::fileprovider::DomainHost {
public:
    // The restarting host is built over process_, so process_ has to be declared before it. The
    // locks folder is passed as a callable, which leaves the runtime folder to be looked up when
    // the process host asks for it, not when this object is made.
    explicit KeptRunningHost(std::filesystem::path program)
        : process_(
              std::move(program),
              [] { return contract::mountLocksFolder(platform::files::runtimeDir(contract::runtimeFolderFallback)); }),
          restarting_(process_, platform::SystemClock::shared(),
                      platform::fileprovider::RestartingDomainHost::Options{}) {}
    void start(const platform::fileprovider::Domain& domain, const std::filesystem::path& root,
               const std::filesystem::path& data) override {
        // Goes through the restarting host, as stop() does, so that it knows which domains are
        // meant to run; calling process_ directly would bypass it.
        restarting_.start(domain, root, data);
    }
    void stop(const std::string& identifier) override { restarting_.stop(identifier); }
    void setRestartObserver(RestartObserver observer) override { restarting_.setRestartObserver(std::move(observer)); }

private:
    platform::fileprovider::FuseProcessHost process_;
    platform::fileprovider::RestartingDomainHost restarting_;  // destroyed first: no restart during the stop
};

// Without a session bus no enumerator can be told of changes.
class NoSignaller final : public platform::fileprovider::DomainSignaller {
public:
    void signalEnumerator(const std::string&, const platform::fileprovider::ItemIdentifier&) override {}
};

// On the local service, the manifest is the one it serves beside its API; elsewhere the built-in host's.
UpdateChecker::Config updatesConfig(const std::filesystem::path& settingsFile) {
    UpdateChecker::Config updates;
    // The default host and the settings file decide whether a local service is in use. Without one
    // the result is empty and manifestURL keeps the default that Config gave it.
    if (auto local = platform::http::localServiceRoot(updates.host, settingsFile))
        updates.manifestURL = platform::http::atOriginOf(*local, UpdateChecker::manifestPath);
    return updates;
}

}  // namespace

// Only assembles the parts, but two steps depend on earlier ones: the pasteboard dereferences
// mainQueue, and updatesConfig reads settingsFile, so both fields must be filled first.
TarvolinApp::Config TarvolinApp::productionConfig(platform::dbus::SessionBus* bus,
                                                  const std::filesystem::path& program) {
    Config config;
    config.mainQueue = &platform::MainQueue::shared();
    config.clock = &platform::SystemClock::shared();
    config.settingsFile = platform::Settings::defaultFile(contract::applicationName);
    config.pendingTransfersFile = PendingTransfersFile::defaultLocation();
    config.fileProviderRoot = contract::fileProviderRoot(platform::files::dataHome());
    // Both locators are callables, so the folders are looked up at each call and a later change is
    // seen.
    config.desktopLocator = [] { return platform::DesktopFolder::location(); };
    config.shortcutIconLocator = [] { return DesktopIntegration::shortcutIcon(platform::files::dataHome()); };
    config.systemInfo = platform::SystemInfo();
    config.http = std::make_shared<platform::http::CurlHttpClient>();
    config.keyring = std::make_shared<platform::keyring::SecretServiceKeyring>(std::string(contract::keyringSchema));
    if (bus) {
        config.busNotifications = std::make_shared<platform::dbus::BusNotificationCenter>(*bus);
        config.signaller = std::make_shared<platform::fileprovider::DomainBusSignaller>(
            *bus, std::string(contract::fileProviderBusPath), std::string(contract::fileProviderBusInterface));
    } else {
        config.busNotifications = std::make_shared<platform::dbus::NoNotificationCenter>();
        config.signaller = std::make_shared<NoSignaller>();
    }
    config.notifications = std::make_shared<platform::notifications::FreedesktopNotificationCenter>(
        std::string(contract::applicationName));
    // The token shares its state with the config's stop source, so a stop requested there also
    // releases a worker waiting on the clipboard, even after this local config has been returned.
    config.pasteboard = std::make_shared<ClipboardPasteboard>(*config.mainQueue, config.stop.get_token());
    config.opener = std::make_shared<platform::XdgAddressOpener>();
    // The path is resolved once, here: changing TARVOLIN_VENNACOR later has no effect on this
    // host.
    config.domainHost = std::make_shared<KeptRunningHost>(vennacorProgram(program));
    config.sidebar = std::make_shared<platform::desktop::FileManagerBookmarks>(
        platform::desktop::FileManagerBookmarks::defaultFile());
    config.updates = updatesConfig(config.settingsFile);
    config.loginItems = std::make_shared<platform::XdgAutostart>(platform::XdgAutostart::defaultFolder(), applicationId,
                                                                 program, std::vector<std::string>{"--autostart"});
    config.loginAlert = std::make_shared<MessageBoxLoginAlert>();
    // Asked anew at each call, since at login the tray may appear after the program has started.
    config.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return config;
}

// The first match wins: the environment variable, the build's own program, the one beside
// `program`, then the bare name.
std::filesystem::path TarvolinApp::vennacorProgram(const std::filesystem::path& program) {
    // An empty value counts as unset. Any other is returned without checking that the file exists,
    // so a wrong path shows only when the program is started.
    if (const char* chosen = std::getenv("TARVOLIN_VENNACOR"); chosen && *chosen) return chosen;
    std::error_code error;
#ifdef TARVOLIN_BUILT_VENNACOR
    // With the error_code overload, a path that is missing or can't be read gives false instead of
    // throwing, and the search goes on.
    if (std::filesystem::is_regular_file(TARVOLIN_BUILT_VENNACOR, error)) return TARVOLIN_BUILT_VENNACOR;
#endif
    // For /usr/bin/tarvolin this looks in /usr/bin. A `program` without a folder has an empty
    // parent path, so the check is then made in the current folder.
    auto beside = program.parent_path() / contract::driveProgram;
    if (std::filesystem::is_regular_file(beside, error)) return beside;
    // Last resort: the name without a folder and unchecked, so finding it is left to whatever
    // starts it.
    return contract::driveProgram;
}

}  // namespace tarvolin
