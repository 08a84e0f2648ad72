#pragma once
// The window under the tray icon: a spinner while the session is restored,
// the login screen while nobody is signed in, and, signed in, the compact
// account header, a drop zone, "Nouveau transfert…", the uploads in progress,
// the recent transfers and a footer with "Se déconnecter" and "Quitter".
// Showing the signed-in content resumes pending uploads (once per run) and
// refreshes the recent transfers (each time). The view is 360 points wide in
// every state (the 320-point spinner and login panel centred) and as tall as
// its current content, signed in up to 480 points, past which the middle
// scrolls: the window holding it follows that size.
//
// Threads: GUI thread; the refresh runs on a task of the signed-in content,
// cancelled when it leaves the screen.

#include "Platform/Concurrency/Clock.h"
#include "Tarvolin/Service/AuthService.h"
#include "Tarvolin/Widgets/ViewTask.h"

#include <QWidget>
#include <memory>

namespace tarvolin {

class AccountHeaderView;
class AppEnvironment;
class LoginView;
class TransferDropZone;

class MenuBarPopoverView final : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarPopoverView(AppEnvironment& environment, QWidget* parent = nullptr,
                                platform::Clock* clock = nullptr);
    ~MenuBarPopoverView() override;

    TransferDropZone* dropZone() const { return dropZone_; }

    static constexpr int contentWidth = 360;
    static constexpr int maximumContentHeight = 480;

    void newTransfer();
    void signOut();
    void quit();

    // The page on screen: restoring, login or signed in.
    QWidget* currentPage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeSignedInView();
    void showState(const AuthService::State& state);
    void showPage(QWidget* page);
    void signedInAppeared();
    void signedInDisappeared();

    AppEnvironment& environment_;
    platform::Clock& clock_;
    QWidget* restoringView_;
    QWidget* loginPage_;
    QWidget* signedInView_;
    AccountHeaderView* header_ = nullptr;
    TransferDropZone* dropZone_ = nullptr;
    std::unique_ptr<ViewTask> refreshTask_;
};

}  // namespace tarvolin
