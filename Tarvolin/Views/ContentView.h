#pragma once
// The main window's content: a spinner while the session is restored, the
// login screen while nobody is signed in, and, signed in, the account header,
// a drop zone, "Nouveau transfert…", the uploads in progress and the recent
// transfers. It is also where outside hand-offs arrive: each time it comes on
// screen it restores the session (once per run), installs the delegate's
// hooks (reopen the main window; batches of files from the file manager,
// sent or shared by link at once; the application's own addresses), and,
// signed in, refreshes the lists and proposes launch at login after 1.5 s.
//
// Threads: GUI thread. Batches are expanded on workers and applied on the
// main queue in the order they arrived; the hooks outlive the view.

#include "Platform/Concurrency/Clock.h"
#include "Tarvolin/App/FinderAction.h"
#include "Tarvolin/Service/AuthService.h"
#include "Tarvolin/Widgets/ViewTask.h"

#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QStackedLayout;

namespace tarvolin {

class AccountHeaderView;
class AppEnvironment;
class LoginView;
class TransferDropZone;

class ContentView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds launchAtLoginDelay{1500};

    explicit ContentView(AppEnvironment& environment, QWidget* parent = nullptr, platform::Clock* clock = nullptr);
    ~ContentView() override;

    TransferDropZone* dropZone() const { return dropZone_; }

    // True when the address's scheme is exactly "tarvolin" and its host exactly "share".
    static bool isShareAddress(std::string_view address);
    // The share address: the pending-share record becomes the composer's prefill.
    static void handleAddress(AppEnvironment& environment, const std::string& address);
    // One batch from the file manager: expanded off the GUI thread, then sent
    // (composer and new-transfer window) or started as a link transfer. Both
    // hand-offs wait for the restore while it has not decided.
    static void handleOpenedFiles(AppEnvironment& environment, const std::vector<std::string>& urls,
                                  FinderAction action);

    void newTransfer();

    QSize sizeHint() const override;
    // Sizes the window that holds the view to the current state: exactly
    // 480 by 360 points of content while restoring, signed out or linking;
    // signed in, at least 480 by 480 and at first 560 by 640. Called again
    // each time the state moves between these two sizes.
    void fitWindow();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeSignedInView();
    void showState(const AuthService::State& state);
    void installHooks();
    void signedInAppeared();
    void signedInDisappeared();

    AppEnvironment& environment_;
    platform::Clock& clock_;
    QStackedLayout* pages_;
    QWidget* restoringView_;
    QWidget* loginPage_;
    QWidget* signedInView_;
    AccountHeaderView* header_ = nullptr;
    TransferDropZone* dropZone_ = nullptr;
    bool showsSignedIn_ = false;
    std::unique_ptr<ViewTask> refreshTask_;
    std::unique_ptr<ViewTask> proposalTask_;
    std::shared_ptr<std::atomic<bool>> proposalMade_;
};

}  // namespace tarvolin
