#pragma once
// The tray item: the icon, drawn by its label (MenuBarIconLabel, which also
// runs the start-up task: restore, then the update loop), its menu, and the
// popover it opens or closes when clicked.
//
// The icon is always shown: where no tray exists yet, Qt embeds it when one
// appears. Started at login where the desktop offers no tray, it gives the
// panel trayGracePeriod to bring one; then the main window opens instead,
// keeping "Quitter" reachable.
//
// Threads: GUI thread; the wait for a tray sleeps on a task of its own and
// hops back.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <QObject>
#include <QRect>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tarvolin {

class AppEnvironment;
class AppWindows;
class MenuBarIconLabel;

class TrayItem final : public QObject {
    Q_OBJECT

public:
    // Started at login without a tray: how long the panel has to bring one
    // before the main window opens instead.
    static constexpr std::chrono::seconds trayGracePeriod{10};

    // `trayAvailable`: whether the desktop shows tray items now. Throws
    // std::invalid_argument without it.
    TrayItem(AppEnvironment& environment, AppWindows& windows, platform::MainQueue& mainQueue, platform::Clock& clock,
             std::function<bool()> trayAvailable, QObject* parent = nullptr);
    // Ends the wait for a tray, then removes the icon and its menu.
    ~TrayItem() override;

    // Makes and shows the icon, its menu and its label (once).
    void show();
    // Started at login: when no tray is there, waits trayGracePeriod for one,
    // then opens the main window unless a tray came or one is open already.
    void waitForATrayAtLogin();
    bool isAvailable() const { return trayAvailable_(); }
    // The grace period has started and not ended yet.
    bool isWaitingForATray() const { return waitTask_ && !waitOver_; }

    // Shows the popover under the icon (the menu's "Ouvrir Tarvolin").
    void showPopover();
    // Opens or closes it (what a click on the icon does).
    void togglePopover();

    // Null until shown.
    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_.get(); }

private:
    QRect iconGeometry() const;

    AppEnvironment& environment_;
    AppWindows& windows_;
    platform::MainQueue& mainQueue_;
    platform::Clock& clock_;
    std::function<bool()> trayAvailable_;
    QSystemTrayIcon* icon_ = nullptr;
    MenuBarIconLabel* label_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<platform::Task> waitTask_;
    std::atomic<bool> waitOver_{false};
};

}  // namespace tarvolin
