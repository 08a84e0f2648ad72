#include "Tarvolin/Views/MenuBarPopoverView.h"

#include "Tarvolin/Transfers/TransferComposer.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/AccountHeaderView.h"
#include "Tarvolin/Views/AppEnvironment.h"
#include "Tarvolin/Views/DropIntoNewTransfer.h"
#include "Tarvolin/Views/LoginView.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "Tarvolin/Views/TransferLists.h"
#include "Tarvolin/Widgets/DetachedWork.h"
#include "Tarvolin/Widgets/FittingScrollArea.h"
#include "Tarvolin/Widgets/KeyedRowList.h"
#include "Tarvolin/Widgets/ObservedBinding.h"
#include "Tarvolin/Widgets/Symbols.h"
#include "Tarvolin/Widgets/ViewControls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tarvolin {

namespace {

constexpr int restoringWidth = 320;
constexpr int signedInWidth = 360;
constexpr int popoverMaximumHeight = 480;

void styleSectionTitle(QLabel* title) {
    title->setFont(viewFont(TextStyle::caption, QFont::Bold));
    setForeground(title, secondaryTextColor());
    title->setContentsMargins(0, 4, 0, 0);
}

}  // namespace

MenuBarPopoverView::MenuBarPopoverView(AppEnvironment& environment, QWidget* parent, platform::Clock* clock)
    : QWidget(parent), environment_(environment), clock_(clock ? *clock : platform::SystemClock::shared()) {
    setObjectName(QStringLiteral("MenuBarPopoverView"));
    // The models are read in their fixed order: account, transfers, composer.
    environment_.auth();
    environment_.transfers();
    environment_.composer();

    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    restoringView_ = new QWidget(this);
    restoringView_->setObjectName(QStringLiteral("MenuBarPopoverView.restoring"));
    restoringView_->setFixedWidth(restoringWidth);
    auto* restoringLayout = new QVBoxLayout(restoringView_);
    restoringLayout->setContentsMargins(24, 24, 24, 24);
    restoringLayout->addWidget(makeSpinner(false, restoringView_), 0, Qt::AlignCenter);

    loginView_ = new LoginView(environment_, this);
    signedInView_ = makeSignedInView();
    signedInView_->installEventFilter(this);

    pages_->addWidget(restoringView_);
    pages_->addWidget(loginView_);
    pages_->addWidget(signedInView_);

    bindObserved(this, environment_.auth().state, [this](const AuthService::State& state) { showState(state); });
}

MenuBarPopoverView::~MenuBarPopoverView() { signedInView_->removeEventFilter(this); }

QWidget* MenuBarPopoverView::makeSignedInView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("MenuBarPopoverView.signedIn"));
    view->setFixedWidth(signedInWidth);
    view->setMaximumHeight(popoverMaximumHeight);
    auto* layout = makeStack(view, 0);

    header_ = new AccountHeaderView(AuthService::Account{}, true, environment_, view);
    header_->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(header_);
    layout->addWidget(makeDivider(view));

    auto* scroll = new FittingScrollArea(view);
    scroll->setObjectName(QStringLiteral("MenuBarPopoverView.scroll"));
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(12, 12, 12, 12);
    contentLayout->setSpacing(12);

    dropZone_ = new TransferDropZone(dropIntoNewTransfer(environment_, this), content);
    contentLayout->addWidget(dropZone_);

    auto* newTransfer = new QPushButton(symbolIcon("plus.circle", palette().color(QPalette::HighlightedText)),
                                        tr("Nouveau transfert…"), content);
    newTransfer->setObjectName(QStringLiteral("MenuBarPopoverView.newTransfer"));
    makeBorderedProminent(newTransfer);
    newTransfer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(newTransfer, &QPushButton::clicked, this, &MenuBarPopoverView::newTransfer);
    contentLayout->addWidget(newTransfer);

    auto* lists = new TransferLists(environment_, clock_, 12, content);
    styleSectionTitle(lists->uploadsTitle());
    styleSectionTitle(lists->recentTitle());
    lists->emptyText()->setFont(viewFont(TextStyle::caption));
    contentLayout->addWidget(lists->uploadsTitle());
    contentLayout->addWidget(lists->uploads());
    contentLayout->addWidget(lists->recentTitle());
    contentLayout->addWidget(lists->recent());
    contentLayout->addWidget(lists->emptyText());
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    scrollContent_ = content;
    layout->addWidget(scroll, 1);

    layout->addWidget(makeDivider(view));
    auto* footer = new QWidget(view);
    footer_ = footer;
    footer->setObjectName(QStringLiteral("MenuBarPopoverView.footer"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 12, 12, 12);
    auto* signOutButton = new QPushButton(tr("Se déconnecter"), footer);
    signOutButton->setObjectName(QStringLiteral("MenuBarPopoverView.signOut"));
    auto* quitButton = new QPushButton(tr("Quitter"), footer);
    quitButton->setObjectName(QStringLiteral("MenuBarPopoverView.quit"));
    for (auto* button : {signOutButton, quitButton}) {
        makePlain(button);
        button->setFont(viewFont(TextStyle::caption));
    }
    footerLayout->addWidget(signOutButton);
    footerLayout->addStretch(1);
    footerLayout->addWidget(quitButton);
    connect(signOutButton, &QPushButton::clicked, this, &MenuBarPopoverView::signOut);
    connect(quitButton, &QPushButton::clicked, this, &MenuBarPopoverView::quit);
    layout->addWidget(footer);
    return view;
}

QSize MenuBarPopoverView::sizeHint() const {
    if (pages_->currentWidget() != signedInView_) return pages_->currentWidget()->sizeHint();
    // As tall as the whole list, up to the maximum; only then does the middle scroll.
    int height = header_->sizeHint().height() + scrollContent_->sizeHint().height() + footer_->sizeHint().height() + 2;
    return {signedInWidth, std::min(height, popoverMaximumHeight)};
}

void MenuBarPopoverView::newTransfer() { environment_.openWindow("new-transfer"); }

void MenuBarPopoverView::signOut() {
    AuthService& auth = environment_.auth();
    runDetached([&auth](std::stop_token) { auth.signOut(); });
}

void MenuBarPopoverView::quit() { environment_.quit(); }

void MenuBarPopoverView::showState(const AuthService::State& state) {
    if (auto* signedIn = state.as<AuthService::State::SignedIn>()) {
        header_->setAccount(signedIn->account);
        pages_->setCurrentWidget(signedInView_);
    } else if (state.is<AuthService::State::Restoring>()) {
        pages_->setCurrentWidget(restoringView_);
    } else {
        pages_->setCurrentWidget(loginView_);
    }
    updateGeometry();
    if (isWindow()) adjustSize();
}

bool MenuBarPopoverView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == signedInView_) {
        if (event->type() == QEvent::Show) signedInAppeared();
        else if (event->type() == QEvent::Hide) signedInDisappeared();
    }
    return QWidget::eventFilter(watched, event);
}

void MenuBarPopoverView::signedInAppeared() {
    TransferStore& store = environment_.transfers();
    store.resumePendingIfNeeded();
    refreshTask_ = std::make_unique<ViewTask>([&store](std::stop_token stop) { store.refreshRecent(stop); });
}

void MenuBarPopoverView::signedInDisappeared() { refreshTask_.reset(); }

}  // namespace tarvolin
