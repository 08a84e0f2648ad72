#pragma once
// The application's windows, each made the first time it opens: the main
// window "main" with its File menu ("Nouveau transfert…", Ctrl+N; "Réglages…";
// "Quitter", Ctrl+Q), the single window "new-transfer" (its content made
// afresh at each opening), the settings window and the popover. The
// application command "Nouveau transfert…" (Ctrl+N) is one action added to
// every top-level window, so it works in whichever has the keyboard. Each
// window's content is one view reading the environment.
//
// Threads: GUI thread.

#include "Platform/Concurrency/Clock.h"
#include "Platform/DBus/LaunchContext.h"
#include "Tarvolin/Shell/PopoverWindow.h"

#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <string>
#include <string_view>

class QAction;

namespace tarvolin {

class AppEnvironment;

class AppWindows final : public QObject {
    Q_OBJECT

public:
    // `iconName`: the theme's name of the application's icon.
    AppWindows(AppEnvironment& environment, platform::Clock& clock, std::string iconName, QObject* parent = nullptr);
    // Closes and deletes every window.
    ~AppWindows() override;

    // Makes the window "main" or "new-transfer" if need be, then shows,
    // raises and activates it for the launch (when there is one).
    void open(std::string_view identifier, const platform::dbus::LaunchContext& launch = {});
    // The same for the settings window.
    void openSettings(const platform::dbus::LaunchContext& launch = {});
    // The popover under the tray icon at `iconGeometry`: shown, or toggled.
    void showPopover(const QRect& iconGeometry);
    void togglePopover(const QRect& iconGeometry);
    // Whether the main, new-transfer or settings window is shown and not minimised.
    bool hasVisibleWindows() const;

    // The application's icon: the theme's, else our own glyph.
    QIcon applicationIcon() const;

    // Null until made.
    QMainWindow* mainWindow() const { return mainWindow_; }
    QWidget* newTransferWindow() const { return newTransferWindow_; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    PopoverWindow* popover() const { return popover_; }
    QAction* newTransferAction() const { return newTransferAction_; }
    QAction* quitAction() const { return quitAction_; }

private:
    void ensureMainWindow();
    void ensureNewTransferWindow();
    void ensureSettingsWindow();
    void ensurePopover();
    void addApplicationCommands(QWidget* window);
    // Shows, raises and activates a window, for the launch; it carries the application's commands.
    void present(QWidget* window, const platform::dbus::LaunchContext& launch);

    AppEnvironment& environment_;
    platform::Clock& clock_;
    std::string iconName_;
    QAction* newTransferAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QPointer<QMainWindow> mainWindow_;
    QPointer<QWidget> newTransferWindow_;
    QPointer<QWidget> settingsWindow_;
    QPointer<PopoverWindow> popover_;
};

}  // namespace tarvolin
