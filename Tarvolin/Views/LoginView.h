#pragma once
// The screen shown while nobody is signed in: a spinner while the session is
// restored, a welcome with "Se connecter", the device code to confirm in
// the browser with the state of the confirmation (and, when the browser did not
// open, the address to open by hand, selectable), "Ouvrir le navigateur" and
// "Annuler", or, while the restore waits for a keyring it cannot read, what
// the keyring needs with a button that asks it again. It shows nothing (and
// takes no space) once signed in. Everything follows AuthService::state;
// every action goes to the account service.
//
// Threads: GUI thread; the linking request runs as detached work.

#include "Tarvolin/Service/AuthService.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace tarvolin {

class AppEnvironment;
class SymbolLabel;

class LoginView final : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(AppEnvironment& environment, QWidget* parent = nullptr);

    void signIn();
    void openBrowser();
    void cancel();
    void retryKeyring();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState(const AuthService::State& state);
    void showStatus(const AuthService::LinkingStatus& status);
    void showKeyring(Keychain::Status status);

    AppEnvironment& environment_;
    QStackedLayout* pages_;
    QWidget* restoringView_;
    QWidget* signedOutView_;
    QWidget* linkingView_;
    QWidget* keyringView_;
    QLabel* keyringTitle_;
    QLabel* keyringText_;
    QPushButton* keyringButton_;
    QWidget* emptyView_;
    QLabel* userCode_;
    SymbolLabel* statusLine_;
    QWidget* addressView_;
    QLabel* verificationAddress_;
    QPushButton* signInButton_;
};

}  // namespace tarvolin
