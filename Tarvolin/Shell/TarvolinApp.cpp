#include "Tarvolin/Shell/TarvolinApp.h"

#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/Shell/PopoverWindow.h"
#include "Tarvolin/Shell/WindowActivation.h"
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

}  // namespace

// ----------------------------------------------------------------------------
// Scene contents.

QWidget* TarvolinApp::makeMainContent() { return new ContentView(*this, nullptr, &models_.clock()); }
QWidget* TarvolinApp::makePopoverContent() { return new MenuBarPopoverView(*this, nullptr, &models_.clock()); }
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

namespace {

std::function<bool()> required(std::function<bool()> trayAvailable) {
    if (!trayAvailable) throw std::invalid_argument("TarvolinApp: missing trayAvailable");
    return trayAvailable;
}

}  // namespace

TarvolinApp::TarvolinApp(Config config, QObject* parent)
    : QObject(parent), models_(config), trayAvailable_(required(std::move(config.trayAvailable))) {
    // The File menu's new-item group is this one command, always enabled; every top-level window carries it.
    newTransferAction_ = new QAction(QStringLiteral("Nouveau transfert…"), this);
    newTransferAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    newTransferAction_->setShortcutContext(Qt::WindowShortcut);
    connect(newTransferAction_, &QAction::triggered, this, [this] { openWindow("new-transfer"); });
}

TarvolinApp::~TarvolinApp() {
    models_.requestStop();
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
    if (models_.delegate().shouldHandleReopen(hasVisibleWindows())) openWindow("main");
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
