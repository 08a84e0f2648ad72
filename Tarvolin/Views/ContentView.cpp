#include "Tarvolin/Views/ContentView.h"

#include "Platform/Notifications/UserNotificationCenter.h"
#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/App/PendingShareRequest.h"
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
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace tarvolin {

namespace {

const QSize unsignedSize(480, 360);
const QSize signedInMinimum(480, 480);
const QSize signedInIdeal(560, 640);

// Batches are expanded in parallel but applied in the order they were
// delivered: each takes a ticket and is applied on the main queue in its turn.
// A batch whose worker was stopped gives up its turn without doing anything.
class BatchOrder {
public:
    std::uint64_t takeTicket() {
        std::lock_guard lock(mutex_);
        return nextTicket_++;
    }
    void finish(std::uint64_t ticket, std::function<void()> apply) {
        std::lock_guard lock(mutex_);
        if (ticket >= nextToApply_) ready_[ticket] = std::move(apply);
    }
    // Main queue.
    void applyReady() {
        for (;;) {
            std::function<void()> apply;
            {
                std::lock_guard lock(mutex_);
                auto next = ready_.find(nextToApply_);
                if (next == ready_.end()) return;
                apply = std::move(next->second);
                ready_.erase(next);
                ++nextToApply_;
            }
            if (apply) apply();
        }
    }

private:
    std::mutex mutex_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t nextToApply_ = 0;
    std::map<std::uint64_t, std::function<void()>> ready_;
};

BatchOrder& batchOrder() {
    static BatchOrder order;
    return order;
}

// A handed-over address as a path: a local file address, or an absolute path.
std::optional<std::filesystem::path> localPath(const std::string& url) {
    QString text = QString::fromStdString(url);
    if (text.startsWith(QLatin1Char('/'))) return std::filesystem::path(url);
    QUrl address(text);
    if (address.isValid() && address.isLocalFile()) return std::filesystem::path(address.toLocalFile().toStdString());
    return std::nullopt;
}

// A batch's entries, and why each item that cannot be sent was left out.
TransferFileEntry::Expansion expand(const std::vector<std::string>& urls) {
    TransferFileEntry::Expansion batch;
    for (const auto& url : urls) {
        auto path = localPath(url);
        if (!path) continue;
        auto item = TransferFileEntry::expand(*path);
        batch.entries.insert(batch.entries.end(), item.entries.begin(), item.entries.end());
        batch.leftOut.insert(batch.leftOut.end(), item.leftOut.begin(), item.leftOut.end());
    }
    return batch;
}

// The file manager shows nothing of what it handed over: what could not be
// taken (a missing item, a pipe, a device, a broken link) is said in a notification.
void notifyLeftOut(platform::notifications::UserNotificationCenter& notifications,
                   const std::vector<std::string>& reasons) {
    if (reasons.empty()) return;
    constexpr std::size_t shownReasons = 3;
    QString title = reasons.size() == 1 ? ContentView::tr("Fichier non envoyé")
                                        : ContentView::tr("%1 fichiers non envoyés").arg(qulonglong(reasons.size()));
    std::string body;
    for (std::size_t index = 0; index < std::min(reasons.size(), shownReasons); ++index)
        body += (index ? "\n" : "") + reasons[index];
    if (reasons.size() > shownReasons) body += "\n…";
    notifications.add({Uuid::random().text(), title.toStdString(), body});
}

void applyBatch(AppEnvironment& environment, TransferFileEntry::Expansion batch, FinderAction action) {
    notifyLeftOut(environment.notifications(), batch.leftOut);
    std::vector<TransferFileEntry> entries = std::move(batch.entries);
    if (entries.empty()) return;
    if (action == FinderAction::send) {
        environment.composer().add(entries);
        environment.openWindow("new-transfer");
        return;
    }
    TransferDraft draft;
    draft.files = std::move(entries);
    draft.mode = TransferMode::link;
    draft.expireDays = 7;
    TransferStore& store = environment.transfers();
    Uuid id = store.start(draft);
    store.copyLinkOnCompletion.mutate([&](std::set<Uuid>& ids) { ids.insert(id); });
    auto& notifications = environment.notifications();
    // The answer only decides whether "Lien copié" can show; asking may block.
    runDetached([&notifications](std::stop_token) { notifications.requestAuthorization(); });
}

// Expanded off the GUI thread, applied on it in the order the batches came.
void processBatch(AppEnvironment& environment, const std::vector<std::string>& urls, FinderAction action) {
    std::uint64_t ticket = batchOrder().takeTicket();
    runDetached([&environment, urls, action, ticket](std::stop_token stop) {
        auto batch = expand(urls);
        if (stop.stop_requested()) {
            batchOrder().finish(ticket, nullptr);
            return;
        }
        batchOrder().finish(ticket, [&environment, batch = std::move(batch), action]() mutable {
            applyBatch(environment, std::move(batch), action);
        });
        if (!platform::MainQueue::shared().runSync([] { batchOrder().applyReady(); }, stop))
            batchOrder().finish(ticket, nullptr);  // the program is stopping: drop it
    });
}

QWidget* centredPage(QWidget* child, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child, 0, Qt::AlignCenter);
    return page;
}

}  // namespace

ContentView::ContentView(AppEnvironment& environment, QWidget* parent, platform::Clock* clock)
    : QWidget(parent), environment_(environment), clock_(clock ? *clock : platform::SystemClock::shared()) {
    setObjectName(QStringLiteral("ContentView"));
    // The models are read in their fixed order: account, transfers, composer.
    environment_.auth();
    environment_.transfers();
    environment_.composer();

    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    restoringView_ = centredPage(makeSpinner(false, this), this);
    restoringView_->setObjectName(QStringLiteral("ContentView.restoring"));
    loginPage_ = centredPage(new LoginView(environment_, this), this);
    loginPage_->setObjectName(QStringLiteral("ContentView.login"));
    signedInView_ = makeSignedInView();
    signedInView_->installEventFilter(this);
    pages_->addWidget(restoringView_);
    pages_->addWidget(loginPage_);
    pages_->addWidget(signedInView_);

    bindObserved(this, environment_.auth().state, [this](const AuthService::State& state) { showState(state); });
}

ContentView::~ContentView() {
    signedInView_->removeEventFilter(this);
    refreshTask_.reset();
    proposalTask_.reset();
    // A proposal already posted must not run once the window and its models are gone.
    if (proposalMade_) proposalMade_->store(true);
}

QWidget* ContentView::makeSignedInView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("ContentView.signedIn"));
    auto* layout = makeStack(view, 0);

    header_ = new AccountHeaderView(AuthService::Account{}, false, environment_, view);
    header_->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(header_);
    layout->addWidget(makeDivider(view));

    auto* scroll = new FittingScrollArea(view);
    scroll->setObjectName(QStringLiteral("ContentView.scroll"));
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);
    contentLayout->setSpacing(20);

    dropZone_ = new TransferDropZone(dropIntoNewTransfer(environment_, this), content);
    dropZone_->setMinimumHeight(160);
    contentLayout->addWidget(dropZone_);

    auto* newTransfer = new QPushButton(symbolIcon("plus.circle.fill", palette().color(QPalette::HighlightedText)),
                                        tr("Nouveau transfert…"), content);
    newTransfer->setObjectName(QStringLiteral("ContentView.newTransfer"));
    newTransfer->setFont(viewFont(TextStyle::headline));
    makeBorderedProminent(newTransfer);
    makeLarge(newTransfer);
    newTransfer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(newTransfer, &QPushButton::clicked, this, &ContentView::newTransfer);
    contentLayout->addWidget(newTransfer);

    auto* lists = new TransferLists(environment_, clock_, 8, content);
    auto* uploadsSection = new QWidget(content);
    uploadsSection->setObjectName(QStringLiteral("ContentView.uploadsSection"));
    auto* uploadsLayout = makeStack(uploadsSection, 8);
    uploadsLayout->addWidget(lists->uploadsTitle());
    uploadsLayout->addWidget(lists->uploads());
    contentLayout->addWidget(uploadsSection);
    // The section goes with its title.
    bindObserved(uploadsSection, environment_.transfers().activeUploads,
                 [uploadsSection](const std::vector<TransferStore::ActiveUpload>& list) {
                     uploadsSection->setVisible(!list.empty());
                 });

    auto* recentSection = new QWidget(content);
    recentSection->setObjectName(QStringLiteral("ContentView.recentSection"));
    auto* recentLayout = makeStack(recentSection, 8);
    recentLayout->addWidget(lists->recentTitle());
    recentLayout->addWidget(lists->recent());
    recentLayout->addWidget(lists->emptyText());
    contentLayout->addWidget(recentSection);
    contentLayout->addStretch(1);

    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    return view;
}

bool ContentView::isShareAddress(std::string_view address) {
    // Compared as written: a parser would fold the scheme's and the host's case.
    constexpr std::string_view prefix = "tarvolin://";
    if (address.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = address.substr(prefix.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // The host is the authority without its user information and its port.
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    return host == "share";
}

void ContentView::handleAddress(AppEnvironment& environment, const std::string& address) {
    if (!isShareAddress(address)) return;
    auto record = PendingShareRequest::consume();
    if (!record) return;
    // Before the restore has decided, the window waits for it, like the file manager's batches.
    environment.auth().whenRestored(
        [&environment, prefill = TransferComposer::Prefill{record->files, record->mode, record->recipients,
                                                           record->message}]() mutable {
            environment.composer().setPendingPrefill(std::move(prefill));
            environment.openWindow("new-transfer");
        });
}

void ContentView::handleOpenedFiles(AppEnvironment& environment, const std::vector<std::string>& urls,
                                    FinderAction action) {
    // A batch that comes before the restore has decided waits for it: a link
    // transfer started meanwhile would leave without the key.
    environment.auth().whenRestored([&environment, urls, action] { processBatch(environment, urls, action); });
}

void ContentView::newTransfer() { environment_.openWindow("new-transfer"); }

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window shown again after being minimised never left the screen.
    if (event->spontaneous()) return;
    AuthService& auth = environment_.auth();
    // Once per run: later calls return at once. Not tied to this view, which may close first.
    runDetached([&auth](std::stop_token) { auth.restore(); });
    installHooks();
}

void ContentView::installHooks() {
    AppDelegate* delegate = AppDelegate::shared();
    if (!delegate) return;
    AppEnvironment& environment = environment_;
    delegate->setReopenMainWindow([&environment] { environment.openWindow("main"); });
    delegate->setHandleOpenedFiles([&environment](const AppDelegate::URLList& urls, FinderAction action) {
        handleOpenedFiles(environment, urls, action);
    });
    delegate->setHandleAddress([&environment](const std::string& address) { handleAddress(environment, address); });
}

void ContentView::showState(const AuthService::State& state) {
    auto* signedIn = state.as<AuthService::State::SignedIn>();
    if (signedIn) {
        header_->setAccount(signedIn->account);
        pages_->setCurrentWidget(signedInView_);
        setMinimumSize(signedInMinimum);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        pages_->setCurrentWidget(state.is<AuthService::State::Restoring>() ? restoringView_ : loginPage_);
        setFixedSize(unsignedSize);
    }
    updateGeometry();
    bool sizeChanges = showsSignedIn_ != (signedIn != nullptr);
    showsSignedIn_ = signedIn != nullptr;
    if (sizeChanges) fitWindow();
}

void ContentView::fitWindow() {
    QWidget* top = window();
    if (top == this) return;
    // The constraints set above reached the window's layout; its hints are the content's plus its bars.
    if (showsSignedIn_) {
        top->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        top->setMinimumSize(top->minimumSizeHint());
        top->resize(top->sizeHint());
    } else {
        top->setFixedSize(top->sizeHint());
    }
}

QSize ContentView::sizeHint() const { return pages_->currentWidget() == signedInView_ ? signedInIdeal : unsignedSize; }

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    // Minimising the window and showing it again is not leaving the screen and coming back.
    if (watched == signedInView_ && !event->spontaneous()) {
        if (event->type() == QEvent::Show) signedInAppeared();
        else if (event->type() == QEvent::Hide) signedInDisappeared();
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::signedInAppeared() {
    TransferStore& store = environment_.transfers();
    store.resumePendingIfNeeded();
    refreshTask_ = std::make_unique<ViewTask>([&store](std::stop_token stop) { store.refreshRecent(stop); });

    auto made = std::make_shared<std::atomic<bool>>(false);
    proposalMade_ = made;
    LaunchAtLogin& launchAtLogin = environment_.launchAtLogin();
    platform::Clock& clock = clock_;
    proposalTask_ = std::make_unique<ViewTask>([&clock, &launchAtLogin, made](std::stop_token stop) {
        if (!clock.sleepFor(launchAtLoginDelay, stop)) return;
        platform::MainQueue::shared().post([&launchAtLogin, made] {
            if (!made->exchange(true)) launchAtLogin.proposeIfNeeded();
        });
    });
}

void ContentView::signedInDisappeared() {
    refreshTask_.reset();
    if (!proposalTask_) return;
    proposalTask_.reset();
    // Leaving the screen early cuts the wait short: the proposal is made now.
    if (!proposalMade_->exchange(true)) environment_.launchAtLogin().proposeIfNeeded();
}

}  // namespace tarvolin
