#include "Tarvolin/Shell/TrayItem.h"

#include "Tarvolin/Shell/AppWindows.h"
#include "Tarvolin/Views/AppEnvironment.h"
#include "Tarvolin/Views/MenuBarIconLabel.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <stdexcept>

namespace tarvolin {

namespace {

std::function<bool()> required(std::function<bool()> trayAvailable) {
    if (!trayAvailable) throw std::invalid_argument("TrayItem: missing trayAvailable");
    return trayAvailable;
}

}  // namespace

TrayItem::TrayItem(AppEnvironment& environment, AppWindows& windows, platform::MainQueue& mainQueue,
                   platform::Clock& clock, std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent),
      environment_(environment),
      windows_(windows),
      mainQueue_(mainQueue),
      clock_(clock),
      trayAvailable_(required(std::move(trayAvailable))) {}

TrayItem::~TrayItem() {
    // Cancelled, its hop gives up without waiting for this thread.
    if (waitTask_) waitTask_->cancelAndWait();
    delete label_;
    label_ = nullptr;
    delete icon_;
    icon_ = nullptr;
    menu_.reset();
}

// Shown also where the desktop has no tray yet: Qt puts it in the tray that
// comes later, and its label runs the start-up task either way.
void TrayItem::show() {
    if (icon_) return;
    icon_ = new QSystemTrayIcon(windows_.applicationIcon(), this);
    icon_->setToolTip(QStringLiteral("Tarvolin"));
    menu_ = std::make_unique<QMenu>();
    // Some panels only ever show this menu: it opens the popover too.
    menu_->addAction(QStringLiteral("Ouvrir Tarvolin"), this, [this] { showPopover(); });
    menu_->addAction(QStringLiteral("Nouveau transfert…"), this, [this] { environment_.openWindow("new-transfer"); });
    menu_->addAction(QStringLiteral("Fenêtre principale"), this, [this] { environment_.openWindow("main"); });
    menu_->addAction(QStringLiteral("Réglages…"), this, [this] { environment_.openSettings(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quitter"), this, [this] { environment_.quit(); });
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePopover();
        else if (reason == QSystemTrayIcon::MiddleClick) showPopover();
    });
    label_ = new MenuBarIconLabel(environment_, *icon_, this);
    icon_->show();
}

void TrayItem::waitForATrayAtLogin() {
    if (isAvailable()) return;
    waitTask_ = std::make_unique<platform::Task>([this](std::stop_token stop) {
        if (!clock_.sleepFor(trayGracePeriod, stop)) return;
        // A main window made meanwhile (a launch from the menu) was the user's to close.
        mainQueue_.runSync(
            [this] {
                if (!windows_.mainWindow() && !isAvailable()) environment_.openWindow("main");
            },
            stop);
        waitOver_ = true;
    });
}

QRect TrayItem::iconGeometry() const { return icon_ ? icon_->geometry() : QRect(); }

void TrayItem::showPopover() { windows_.showPopover(iconGeometry()); }

void TrayItem::togglePopover() { windows_.togglePopover(iconGeometry()); }

}  // namespace tarvolin
