#pragma once
// The application's models and shared single instances: the three long-lived
// models (AuthService, TransferStore, TransferComposer), the Drive domain
// manager, the login item, the update checker and the delegate, each made on
// its first read (the delegate at once: it subscribes), and destroyed in the
// reverse order. It also starts and stops the hosts of the Drive domains
// registered in an earlier run.
//
// Every part comes from the Config: the program's entry gives the real ones
// (productionConfig), tests the fake service, temporary folders and
// stand-ins. Nothing falls back to a real part: a missing one is refused.
//
// Threads: the main queue; the models' own workers hop there.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observed.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/DBus/NotificationCenter.h"
#include "Platform/Desktop/AddressOpener.h"
#include "Platform/Desktop/FileManagerBookmarks.h"
#include "Platform/Desktop/LoginItemService.h"
#include "Platform/FileProvider/Domains/DomainHost.h"
#include "Platform/FileProvider/Domains/DomainManager.h"
#include "Platform/FileProvider/Domains/DomainSignaller.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Keyring/Keyring.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Settings/Settings.h"
#include "Platform/System/SystemInfo.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/App/UpdateChecker.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

class APIClient;
class AppDelegate;
class AuthService;
class DesktopShortcut;
class DriveManager;
class Keychain;
class TransferComposer;
class TransferService;
class TransferStore;

class AppModels {
public:
    // Every part is required but `sidebar`; `updates` and `stop` work as they come.
    struct Config {
        platform::MainQueue* mainQueue = nullptr;
        platform::Clock* clock = nullptr;
        // The user defaults file ("serverBaseURL", "showDriveOnDesktop", ...).
        std::filesystem::path settingsFile;
        // The transfer engine's pending-transfers file.
        std::filesystem::path pendingTransfersFile;
        // The File Provider domain registry and mounts.
        std::filesystem::path fileProviderRoot;
        // The desktop folder of the Drive shortcut.
        std::function<std::optional<std::filesystem::path>()> desktopLocator;
        // The shortcut's icon file; none when empty.
        std::function<std::optional<std::filesystem::path>()> shortcutIconLocator;
        // The machine described when linking.
        std::optional<platform::SystemInfo> systemInfo;

        std::shared_ptr<platform::http::HttpClient> http;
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
        // Requested first when the models go: a part waiting on a hop to the
        // main queue (the clipboard) gives up instead of waiting for a queue
        // that is no longer served.
        std::stop_source stop;
    };

    // The names of the required parts the config lacks, in declaration order.
    static std::vector<std::string> missingParts(const Config& config);

    // Main queue. Throws std::invalid_argument naming every missing part.
    // Makes nothing but the delegate.
    explicit AppModels(Config config);
    // Main queue. Requests the config's stop, waits for the start of the
    // domains' hosts and destroys the models in the reverse order of making.
    ~AppModels();
    AppModels(const AppModels&) = delete;
    AppModels& operator=(const AppModels&) = delete;

    AuthService& auth();
    TransferStore& transfers();
    TransferComposer& composer();
    DriveManager& driveManager();
    LaunchAtLogin& launchAtLogin();
    UpdateChecker& updates();
    AppDelegate& delegate() { return *delegate_; }

    platform::Settings& settings() { return *settings_; }
    platform::fileprovider::DomainManager& domains();
    APIClient& api();
    Keychain& keychain();
    platform::Clock& clock() { return *config_.clock; }
    platform::MainQueue& mainQueue() { return *config_.mainQueue; }
    platform::AddressOpener& addressOpener() { return *config_.opener; }
    platform::pasteboard::Pasteboard& pasteboard() { return *config_.pasteboard; }
    platform::notifications::UserNotificationCenter& notifications() { return *config_.notifications; }

    // What was made, in order: "delegate", "drive", "auth", "transfers", ...
    const std::vector<std::string>& made() const { return made_; }
    bool hasModel(std::string_view name) const;

    // What the config's stop token tells: the models are going.
    void requestStop() { config_.stop.request_stop(); }

    // The program's start: the hosts of the domains registered in an earlier
    // run start again, on a task of their own. Its exit: they stop (their
    // mounts go with the program) and stay registered; nothing else is torn down.
    void serveRegisteredDomains();
    void stopServingDomains();

private:
    Config config_;
    std::vector<std::string> made_;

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
};

}  // namespace tarvolin
