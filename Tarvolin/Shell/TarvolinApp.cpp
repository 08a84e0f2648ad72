#include "Tarvolin/Shell/TarvolinApp.h"

#include "Platform/Desktop/DesktopFolder.h"
#include "Platform/Desktop/XdgAddressOpener.h"
#include "Platform/Desktop/XdgAutostart.h"
#include "Platform/Log/Log.h"
#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/App/DesktopShortcut.h"
#include "Tarvolin/App/DriveManager.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Service/AuthService.h"
#include "Tarvolin/Service/Keychain.h"
#include "Tarvolin/Shell/ClipboardPasteboard.h"
#include "Tarvolin/Shell/MessageBoxLoginAlert.h"
#include "Tarvolin/Shell/PopoverWindow.h"
#include "Tarvolin/Shell/WindowActivation.h"
#include "Tarvolin/Transfers/PendingTransfersFile.h"
#include "Tarvolin/Transfers/TransferComposer.h"
#include "Tarvolin/Transfers/TransferService.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/ContentView.h"
#include "Tarvolin/Views/DriveSettingsView.h"
#include "Tarvolin/Views/MenuBarIconLabel.h"
#include "Tarvolin/Views/MenuBarPopoverView.h"
#include "Tarvolin/Views/NewTransferView.h"
#include "Tarvolin/Widgets/DetachedWork.h"
#include "Tarvolin/Widgets/FreshContentWindow.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <stdexcept>

namespace tarvolin {

namespace {

// The application's icon from the theme (the desktop integration installs it), else our glyph: an upward arrow in a
// disc.
QIcon applicationIcon() {
    QIcon themed = QIcon::fromTheme(TarvolinApp::applicationId);
    if (!themed.isNull()) return themed;
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2f, 0x6f, 0xeb));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 56, 56);
    QPainterPath arrow;
    arrow.moveTo(32, 14);
    arrow.lineTo(48, 32);
    arrow.lineTo(38, 32);
    arrow.lineTo(38, 50);
    arrow.lineTo(26, 50);
    arrow.lineTo(26, 32);
    arrow.lineTo(16, 32);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    return QIcon(pixmap);
}

class NoSignaller final : public platform::fileprovider::DomainSignaller {
public:
    void signalEnumerator(const std::string&, const platform::fileprovider::ItemIdentifier&) override {}
};

}  // namespace

// ----------------------------------------------------------------------------
// Scene contents.

QWidget* TarvolinApp::makeMainContent() { return new ContentView(*this, nullptr, clock_); }
QWidget* TarvolinApp::makePopoverContent() { return new MenuBarPopoverView(*this, nullptr, clock_); }
QWidget* TarvolinApp::makeNewTransferContent() { return new NewTransferView(*this); }
QWidget* TarvolinApp::makeSettingsContent() { return new DriveSettingsView(*this); }

// The tray item is shown also where the desktop has no tray yet: Qt puts it
// in the tray that comes later. Its label (MenuBarIconLabel) reads auth and
// transfers, draws the icon and runs the start-up task (restore, then the
// update loop) either way.
void TarvolinApp::makeTrayItem() {
    if (trayIcon_) return;
    trayIcon_ = new QSystemTrayIcon(applicationIcon(), this);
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

TarvolinApp::TarvolinApp(Config config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      mainQueue_(config_.mainQueue ? config_.mainQueue : &platform::MainQueue::shared()),
      clock_(config_.clock ? config_.clock : &platform::SystemClock::shared()) {
    if (!config_.keyring || !config_.busNotifications || !config_.notifications)
        throw std::invalid_argument("TarvolinApp needs a keyring, a bus notification center and a user one");
    if (!config_.http) config_.http = std::make_shared<platform::http::CurlHttpClient>();
    if (!config_.pasteboard) config_.pasteboard = std::make_shared<ClipboardPasteboard>(*mainQueue_, stop_.get_token());
    if (!config_.opener) config_.opener = std::make_shared<platform::XdgAddressOpener>();
    if (!config_.domainHost) config_.domainHost = std::make_shared<platform::fileprovider::NoDomainHost>();
    if (!config_.signaller) config_.signaller = std::make_shared<NoSignaller>();
    if (!config_.loginAlert) config_.loginAlert = std::make_shared<MessageBoxLoginAlert>();
    if (!config_.loginItems)
        config_.loginItems = std::make_shared<platform::XdgAutostart>(
            platform::XdgAutostart::defaultFolder(), applicationId, platform::XdgAutostart::runningProgram());
    if (config_.fileProviderRoot.empty())
        config_.fileProviderRoot = platform::fileprovider::DomainManager::defaultRoot();
    if (config_.pendingTransfersFile.empty()) config_.pendingTransfersFile = PendingTransfersFile::defaultLocation();
    if (!config_.desktopLocator) config_.desktopLocator = [] { return platform::DesktopFolder::location(); };
    if (!config_.trayAvailable) config_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // The File menu's new-item group is this one command, always enabled; every top-level window carries it.
    newTransferAction_ = new QAction(QStringLiteral("Nouveau transfert…"), this);
    newTransferAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    newTransferAction_->setShortcutContext(Qt::WindowShortcut);
    connect(newTransferAction_, &QAction::triggered, this, [this] { openWindow("new-transfer"); });

    settings_ = std::make_unique<platform::Settings>(config_.settingsFile);
    // The delegate is made first and subscribes at once.
    delegate_ = std::make_unique<AppDelegate>(*mainQueue_, *config_.busNotifications);
    made_.push_back("delegate");
}

TarvolinApp::~TarvolinApp() {
    stop_.request_stop();
    // Cancelled, its hop gives up without waiting for this thread.
    if (trayFallbackTask_) trayFallbackTask_->cancelAndWait();
    delete trayLabel_;
    trayLabel_ = nullptr;
    delete trayIcon_;
    trayIcon_ = nullptr;
    trayMenu_.reset();
    for (QWidget* window : {static_cast<QWidget*>(popover_.data()), static_cast<QWidget*>(newTransferWindow_.data()),
                            static_cast<QWidget*>(settingsWindow_.data()), static_cast<QWidget*>(mainWindow_.data())})
        delete window;
    // Sign-outs, linkings and hand-offs the views started use the models below.
    stopDetachedWork();
    if (servingTask_) servingTask_->wait();
    servingTask_.reset();
    // Reverse order of making; each destructor joins its own workers.
    composer_.reset();
    forgettingAtSignOut_.reset();
    transfers_.reset();
    engine_.reset();
    updates_.reset();
    launchAtLogin_.reset();
    auth_.reset();
    drive_.reset();
    delegate_.reset();
    shortcut_.reset();
    domains_.reset();
    keychain_.reset();
    api_.reset();
}

bool TarvolinApp::hasModel(std::string_view name) const {
    for (const auto& made : made_)
        if (made == name) return true;
    return false;
}

// ----------------------------------------------------------------------------
// Models and singletons, each made on first use.

APIClient& TarvolinApp::api() {
    if (!api_) api_ = std::make_unique<APIClient>(*config_.http, *settings_);
    return *api_;
}

Keychain& TarvolinApp::keychain() {
    if (!keychain_) keychain_ = std::make_unique<Keychain>(*config_.keyring);
    return *keychain_;
}

platform::fileprovider::DomainManager& TarvolinApp::domains() {
    if (!domains_)
        domains_ = std::make_unique<platform::fileprovider::DomainManager>(
            config_.fileProviderRoot, *config_.domainHost, *config_.signaller, config_.sidebar.get());
    return *domains_;
}

DriveManager& TarvolinApp::driveManager() {
    if (!drive_) {
        shortcut_ = std::make_unique<DesktopShortcut>(*settings_, config_.desktopLocator);
        drive_ = std::make_unique<DriveManager>(*mainQueue_, api(), keychain(), domains(), *config_.busNotifications,
                                                *settings_, *clock_, *shortcut_);
        made_.push_back("drive");
    }
    return *drive_;
}

AuthService& TarvolinApp::auth() {
    if (!auth_) {
        DriveManager& drive = driveManager();
        auth_ = std::make_unique<AuthService>(*mainQueue_, api(), keychain(), drive, *settings_, *clock_,
                                              *config_.opener, config_.systemInfo);
        made_.push_back("auth");
    }
    return *auth_;
}

TransferStore& TarvolinApp::transfers() {
    if (!transfers_) {
        engine_ = std::make_unique<TransferService>(api(), *clock_, config_.pendingTransfersFile);
        transfers_ = std::make_unique<TransferStore>(*engine_, api(), *mainQueue_, *clock_, *config_.pasteboard,
                                                     *config_.notifications);
        // Another account signed in later in the run must not see this one's transfers. Read first
        // off the GUI thread (a worker's refresh), the store is tied to the account there.
        auto forgetAtSignOut = [this] { forgettingAtSignOut_ = transfers_->forgetAtSignOut(auth().state); };
        if (platform::MainQueue::isCallerOnMainQueue()) forgetAtSignOut();
        else mainQueue_->post(forgetAtSignOut);
        made_.push_back("transfers");
    }
    return *transfers_;
}

TransferComposer& TarvolinApp::composer() {
    if (!composer_) {
        composer_ = std::make_unique<TransferComposer>();
        made_.push_back("composer");
    }
    return *composer_;
}

LaunchAtLogin& TarvolinApp::launchAtLogin() {
    if (!launchAtLogin_) {
        launchAtLogin_ = std::make_unique<LaunchAtLogin>(*config_.loginItems, *settings_, *config_.loginAlert);
        made_.push_back("launchAtLogin");
    }
    return *launchAtLogin_;
}

UpdateChecker& TarvolinApp::updates() {
    if (!updates_) {
        updates_ = std::make_unique<UpdateChecker>(*mainQueue_, *config_.http, *settings_, *clock_, *config_.opener,
                                                   config_.updates);
        made_.push_back("updates");
    }
    return *updates_;
}

AppDelegate& TarvolinApp::delegate() { return *delegate_; }
platform::AddressOpener& TarvolinApp::addressOpener() { return *config_.opener; }
platform::pasteboard::Pasteboard& TarvolinApp::pasteboard() { return *config_.pasteboard; }
platform::notifications::UserNotificationCenter& TarvolinApp::notifications() { return *config_.notifications; }

// ----------------------------------------------------------------------------
// Windows.

void TarvolinApp::ensureMainWindow() {
    if (mainWindow_) return;
    auto* window = new QMainWindow();
    window->setWindowTitle(QStringLiteral("Tarvolin"));
    window->setWindowIcon(applicationIcon());
    QMenu* file = window->menuBar()->addMenu(QStringLiteral("Fichier"));
    file->addAction(newTransferAction_);
    file->addAction(QStringLiteral("Réglages…"), this, [this] { openSettings(); });
    file->addSeparator();
    quitAction_ = file->addAction(QStringLiteral("Quitter"));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitAction_, &QAction::triggered, this, [this] { quit(); });
    // Made before the content: the content's first reads make the models.
    mainWindow_ = window;
    window->setCentralWidget(makeMainContent());
    // The window's size follows the account state (and later its changes).
    if (auto* content = qobject_cast<ContentView*>(window->centralWidget())) content->fitWindow();
}

// The window stays for the whole run; its content (and with it the form's
// state) is made each time it opens and dropped when it closes.
void TarvolinApp::ensureNewTransferWindow() {
    if (newTransferWindow_) return;
    auto* window = new FreshContentWindow([this] { return makeNewTransferContent(); });
    window->setWindowTitle(QStringLiteral("Nouveau transfert"));
    window->setWindowIcon(applicationIcon());
    newTransferWindow_ = window;
}

void TarvolinApp::ensureSettingsWindow() {
    if (settingsWindow_) return;
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(QStringLiteral("Réglages"));
    window->setWindowIcon(applicationIcon());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    settingsWindow_ = window;
    layout->addWidget(makeSettingsContent());
}

void TarvolinApp::present(QWidget* window) {
    addApplicationCommands(window);
    presentForLaunch(window, launch_);
}

void TarvolinApp::addApplicationCommands(QWidget* window) {
    if (!window->actions().contains(newTransferAction_)) window->addAction(newTransferAction_);
}

void TarvolinApp::endLaunch() { tarvolin::endLaunch(std::exchange(launch_, {})); }

void TarvolinApp::openWindow(std::string_view identifier) {
    if (identifier == "main") {
        ensureMainWindow();
        present(mainWindow_);
    } else if (identifier == "new-transfer") {
        ensureNewTransferWindow();
        present(newTransferWindow_);
    }
}

void TarvolinApp::openSettings() {
    ensureSettingsWindow();
    present(settingsWindow_);
}

void TarvolinApp::quit() {
    if (onQuit) onQuit();
    else QCoreApplication::quit();
}

void TarvolinApp::ensurePopover() {
    if (popover_) return;
    popover_ = new PopoverWindow(makePopoverContent());
    addApplicationCommands(popover_);
}

QRect TarvolinApp::trayIconGeometry() const { return trayIcon_ ? trayIcon_->geometry() : QRect(); }

void TarvolinApp::showPopover() {
    ensurePopover();
    popover_->present(trayIconGeometry());
}

void TarvolinApp::togglePopover() {
    ensurePopover();
    popover_->toggle(trayIconGeometry());
}

bool TarvolinApp::hasVisibleWindows() const {
    for (QWidget* window : {static_cast<QWidget*>(mainWindow_.data()), newTransferWindow_.data(),
                            static_cast<QWidget*>(settingsWindow_.data())})
        if (window && window->isVisible() && !window->isMinimized()) return true;
    return false;
}

// ----------------------------------------------------------------------------
// The program's hand-offs.

bool TarvolinApp::isTrayAvailable() const { return config_.trayAvailable(); }

void TarvolinApp::launch(bool showMainWindow) {
    makeTrayItem();
    if (showMainWindow) openWindow("main");
    else if (!isTrayAvailable()) openMainWindowUnlessATrayComes();
}

void TarvolinApp::openMainWindowUnlessATrayComes() {
    trayFallbackTask_ = std::make_unique<platform::Task>([this](std::stop_token stop) {
        if (!clock_->sleepFor(trayGracePeriod, stop)) return;
        // A main window made meanwhile (a launch from the menu) was the user's to close.
        mainQueue_->runSync(
            [this] {
                if (!mainWindow_ && !isTrayAvailable()) openWindow("main");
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
        if (!delegate_->hasAddressHandler()) openWindow("main");
        delegate_->openAddress(address);
    }
    if (!files.empty() || urls.empty()) {
        delegate_->openURLs(files);
        if (!delegate_->hasOpenedFilesHandler()) openWindow("main");
    }
    endLaunch();
}

void TarvolinApp::serveRegisteredDomains() {
    if (servingTask_) return;
    auto* registry = &domains();
    servingTask_ = std::make_unique<platform::Task>([registry](std::stop_token) {
        try {
            registry->startHosts();
        } catch (const std::exception& error) {
            platform::log::logger("drive")->error("The registered domains could not be served: {}", error.what());
        }
    });
}

void TarvolinApp::stopServingDomains() {
    if (servingTask_) servingTask_->wait();
    try {
        domains().stopHosts();
    } catch (const std::exception&) {}
}

void TarvolinApp::reopen(const platform::dbus::LaunchContext& launch) {
    launch_ = launch;
    // The delegate opens the main window when none is visible and lets the
    // platform go on with its own handling, which here brings the main window
    // to the front in every case: it may be buried, or never built when the
    // program started at login.
    if (delegate_->shouldHandleReopen(hasVisibleWindows())) openWindow("main");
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
