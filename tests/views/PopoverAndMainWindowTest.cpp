// The popover's and the main window's content per account state, their
// sections appearing and disappearing, sign-out and quit, drops, the Finder
// hand-offs and the share address.
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Platform/Pasteboard/NamedPasteboard.h"
#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/App/PendingShareRequest.h"
#include "Tarvolin/Transfers/TransferComposer.h"
#include "Tarvolin/Views/ActiveUploadRow.h"
#include "Tarvolin/Views/ContentView.h"
#include "Tarvolin/Views/DropIntoNewTransfer.h"
#include "Tarvolin/Views/MenuBarPopoverView.h"
#include "Tarvolin/Views/RecentTransferRow.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "Tarvolin/Widgets/KeyedRowList.h"
#include "tests/views/MainViewsTestApp.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace mainviewstests {
namespace {

using tarvolin::AuthService;
using tarvolin::ContentView;
using tarvolin::FinderAction;
using tarvolin::MenuBarPopoverView;
using tarvolin::TransferUploadState;
using State = AuthService::State;
using namespace std::chrono_literals;

QString currentPage(QWidget& view) { return view.findChild<QStackedLayout*>()->currentWidget()->objectName(); }
QString currentPage(MenuBarPopoverView& view) { return view.currentPage()->objectName(); }

bool shown(QWidget* widget) { return widget && !widget->isHidden(); }

// Every file name the composer was handed, also when the new-transfer window took it at once.
class ComposedNames {
public:
    explicit ComposedNames(tarvolin::TransferComposer& composer)
        : subscription_(composer.observePendingFiles([this](const std::vector<tarvolin::TransferFileEntry>& files) {
              for (const auto& file : files) names.insert(file.name);
          })) {}
    std::set<std::string> names;

private:
    platform::Subscription subscription_;
};

class PopoverTest : public ::testing::Test {
protected:
    MainViewsTestApp test;
};

TEST_F(PopoverTest, ContentPerAccountState) {
    struct Case {
        State state;
        QString page;
    };
    MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    for (const auto& [state, page] : std::vector<Case>{
             {{State::Restoring{}}, "MenuBarPopoverView.restoring"},
             {{State::SignedOut{}}, "MenuBarPopoverView.login"},
             {{State::Linking{{"ABCD", "https://x/d", {}}}}, "MenuBarPopoverView.login"},
             {{State::SignedIn{MainViewsTestApp::defaultAccount()}}, "MenuBarPopoverView.signedIn"},
         }) {
        test.setState(state);
        EXPECT_EQ(currentPage(popover), page);
        EXPECT_EQ(popover.currentPage()->width(), 360);
    }
}

TEST_F(PopoverTest, SectionsFollowTheStore) {
    test.signIn();
    MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    auto* uploadsTitle = piece<QLabel>(&popover, "uploadsTitle");
    auto* recentTitle = piece<QLabel>(&popover, "recentTitle");
    auto* empty = piece<QLabel>(&popover, "emptyText");
    EXPECT_FALSE(shown(uploadsTitle));
    EXPECT_TRUE(shown(recentTitle));
    EXPECT_TRUE(shown(empty));
    EXPECT_EQ(empty->text(), "Aucun transfert pour l’instant.");

    auto first = upload({"a.txt"}, {TransferUploadState::Creating{}});
    auto second = upload({"b.txt"}, {TransferUploadState::Failed{"Problème de réseau."}});
    test.setUploads({first, second});
    auto* uploads = piece<tarvolin::KeyedRowList>(&popover, "activeUploads");
    EXPECT_TRUE(shown(uploadsTitle));
    ASSERT_EQ(uploads->count(), 2u);
    QWidget* firstRow = uploads->row(0);

    // A changed state changes the row in place; a new upload adds a row.
    first.state = {TransferUploadState::Completed{"https://orvessa.example/t/1"}};
    auto third = upload({"c.txt", "d.txt"}, {TransferUploadState::Finalizing{}});
    test.setUploads({first, second, third});
    ASSERT_EQ(uploads->count(), 3u);
    EXPECT_EQ(uploads->row(0), firstRow);
    EXPECT_TRUE(static_cast<tarvolin::ActiveUploadRow*>(firstRow)->upload().state.is<TransferUploadState::Completed>());

    test.setRecent({listed(R"({"id":"t1","url":"https://orvessa.example/t1"})"), listed(R"({"id":"t2"})")});
    EXPECT_FALSE(shown(empty));
    EXPECT_EQ(piece<tarvolin::KeyedRowList>(&popover, "recentTransfers")->count(), 2u);
    test.setUploads({});
    EXPECT_FALSE(shown(uploadsTitle));
}

TEST_F(PopoverTest, ShowingTheSignedInContentRefreshesTheRecentTransfers) {
    test.signInOnService();
    test.service().addListedTransfer(std::string(MainViewsTestApp::apiKey),
                                     R"({"id":"t9","url":"https://orvessa.example/t9","files":[{"name":"x.pdf"}]})");
    MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    popover.show();
    ASSERT_TRUE(processEventsUntil([&] { return test.app().transfers().recentTransfers.get().size() == 1; }));
    EXPECT_EQ(piece<tarvolin::KeyedRowList>(&popover, "recentTransfers")->count(), 1u);
    EXPECT_TRUE(test.app().transfers().didResumePending.get());
}

TEST_F(PopoverTest, SignOutAndQuit) {
    test.signInOnService();
    MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    piece<QPushButton>(&popover, "MenuBarPopoverView.quit")->click();
    EXPECT_EQ(test.quits.load(), 1);
    piece<QPushButton>(&popover, "MenuBarPopoverView.signOut")->click();
    ASSERT_TRUE(processEventsUntil([&] { return test.app().auth().state.get().is<State::SignedOut>(); }));
    EXPECT_EQ(currentPage(popover), "MenuBarPopoverView.login");
}

TEST_F(PopoverTest, EachDroppedItemFillsTheComposerAndOpensTheWindow) {
    test.signIn();
    MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    QList<QUrl> urls;
    for (const char* name : {"a.txt", "b.txt"})
        urls << QUrl::fromLocalFile(QString::fromStdString(test.writeFile(name, 3).string()));
    urls << QUrl::fromLocalFile(QString::fromStdString((test.folder() / "missing").string()));
    ComposedNames composed(test.app().composer());
    popover.dropZone()->handleDrop(urls);
    EXPECT_TRUE(processEventsUntil([&] { return composed.names == std::set<std::string>{"a.txt", "b.txt"}; }));
    EXPECT_TRUE(processEventsUntil([&] { return test.app().windows().newTransferWindow() != nullptr; }));
}

// The hop to the main queue may run after the view that took the drop is gone
// (with the models it names): it does nothing then.
TEST_F(PopoverTest, ADropDeliveredAfterItsViewIsGoneDoesNothing) {
    test.signIn();
    for (bool ownerAlive : {false, true}) {
        auto owner = std::make_unique<QObject>();
        auto drop = tarvolin::dropIntoNewTransfer(test.app(), owner.get());
        ComposedNames composed(test.app().composer());
        drop(tarvolin::TransferFileEntry::entries(test.writeFile("c.txt", 3)));
        if (!ownerAlive) owner.reset();
        std::atomic<bool> drained{false};
        platform::MainQueue::shared().post([&drained] { drained = true; });
        ASSERT_TRUE(processEventsUntil([&] { return drained.load(); }));
        EXPECT_EQ(composed.names.count("c.txt"), ownerAlive ? 1u : 0u) << ownerAlive;
        EXPECT_EQ(test.app().windows().newTransferWindow() != nullptr, ownerAlive) << ownerAlive;
    }
}

class MainWindowTest : public ::testing::Test {
protected:
    MainViewsTestApp test;
};

TEST_F(MainWindowTest, ContentPerAccountStateAndSizes) {
    ContentView view(test.app(), nullptr, &test.clock());
    test.setState({State::Restoring{}});
    EXPECT_EQ(currentPage(view), "ContentView.restoring");
    EXPECT_EQ(view.minimumSize(), QSize(480, 360));
    EXPECT_EQ(view.maximumSize(), QSize(480, 360));
    test.setState({State::SignedOut{}});
    EXPECT_EQ(currentPage(view), "ContentView.login");
    test.signIn();
    EXPECT_EQ(currentPage(view), "ContentView.signedIn");
    EXPECT_EQ(view.minimumSize(), QSize(480, 480));
    EXPECT_EQ(view.sizeHint(), QSize(560, 640));
    EXPECT_FALSE(shown(piece<QWidget>(&view, "ContentView.uploadsSection")));
    EXPECT_TRUE(shown(piece<QLabel>(&view, "emptyText")));
    test.setUploads({upload({"a"}, {TransferUploadState::Uploading{1, 2}})});
    EXPECT_TRUE(shown(piece<QWidget>(&view, "ContentView.uploadsSection")));
}

TEST_F(MainWindowTest, ShowingItInstallsTheHooksAndRestores) {
    ContentView view(test.app(), nullptr, &test.clock());
    view.show();
    auto& delegate = test.app().delegate();
    EXPECT_TRUE(delegate.hasOpenedFilesHandler());
    EXPECT_TRUE(delegate.hasReopenMainWindow());
    EXPECT_TRUE(delegate.hasAddressHandler());
    // No key anywhere: the restore signs out.
    EXPECT_TRUE(processEventsUntil([&] { return test.app().auth().state.get().is<State::SignedOut>(); }));
}

// The window opens on the restore and turns to the login page when it ends:
// "Se connecter" has the focus then, so Space or Return signs in.
TEST_F(MainWindowTest, SignInButtonHasTheFocusOnceTheRestoreSignsOut) {
    test.setState({State::Restoring{}});
    ContentView view(test.app(), nullptr, &test.clock());
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    test.setState({State::SignedOut{}});
    EXPECT_TRUE(processEventsUntil(
        [] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "LoginView.signIn"; }));
}

TEST_F(MainWindowTest, AFinderSendBatchQueuedBeforeTheWindowIsProcessedWhenItShows) {
    auto file = test.writeFile("devis.pdf", 4);
    test.app().delegate().openURLs(
        {QUrl::fromLocalFile(QString::fromStdString(file.string())).toString().toStdString()});
    ComposedNames composed(test.app().composer());
    ContentView view(test.app(), nullptr, &test.clock());
    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return composed.names == std::set<std::string>{"devis.pdf"}; }));
    EXPECT_TRUE(processEventsUntil([&] { return test.app().windows().newTransferWindow() != nullptr; }));
}

TEST_F(MainWindowTest, AFinderCopyLinkBatchStartsOneLinkTransferAndCopiesItsLink) {
    test.signInOnService();
    test.service().setFinalizingReads(0);  // no second read one (test-clock) second later
    auto first = test.writeFile("a.txt", 100);
    auto second = test.writeFile("b.txt", 200);
    ContentView::handleOpenedFiles(
        test.app(),
        {first.string(), QUrl::fromLocalFile(QString::fromStdString(second.string())).toString().toStdString()},
        FinderAction::copyLink);
    ASSERT_TRUE(processEventsUntil([&] { return test.app().transfers().activeUploads.get().size() == 1; }));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            auto& uploads = test.app().transfers().activeUploads.get();
            return !uploads.front().state.is<TransferUploadState::Creating>() &&
                   !uploads.front().state.is<TransferUploadState::Uploading>() &&
                   !uploads.front().state.is<TransferUploadState::Finalizing>();
        },
        30s));
    auto* failed = test.app().transfers().activeUploads.get().front().state.as<TransferUploadState::Failed>();
    ASSERT_EQ(failed, nullptr) << failed->message;
    auto transfers = test.service().transfers();
    ASSERT_EQ(transfers.size(), 1u);
    auto body = nlohmann::json::parse(transfers.front().creationBody);
    EXPECT_EQ(body["files"].size(), 2u);
    EXPECT_FALSE(body.contains("password"));
    EXPECT_FALSE(body.contains("recipients") && !body["recipients"].empty());
    EXPECT_EQ(test.app().windows().newTransferWindow(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return test.pasteboard->string().has_value(); }));
    EXPECT_EQ(*test.pasteboard->string(),
              test.app().transfers().activeUploads.get().front().state.as<TransferUploadState::Completed>()->url);
    EXPECT_TRUE(processEventsUntil([&] { return test.notifications->authorizationRequests() == 1; }));
    EXPECT_TRUE(processEventsUntil([&] { return test.notifications->requests().size() == 1; }));
    EXPECT_EQ(test.notifications->requests().front().title, "Lien copié");
}

// Items that give no file to send: nothing is composed, nothing uploaded, no link copied. A file
// that cannot be sent (missing, a pipe, a device, a broken link) is said: a notification, a log line.
TEST_F(MainWindowTest, ABatchThatYieldsNothingStartsNothingAndSaysWhy) {
    test.signInOnService();  // so that a transfer, were one started, could complete
    const auto pipe = test.folder() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink(test.folder() / "gone", test.folder() / "broken");
    struct Case {
        const char* name;
        std::string item;
        std::optional<std::string> said;  // the notification's text; none: not a file, nothing said
    };
    const Case cases[] = {
        {"missing", (test.folder() / "missing").string(), "Le fichier « missing » est introuvable."},
        {"web-address", "https://example.fr/x", std::nullopt},
        {"pipe", pipe.string(), "« pipe » n’est pas un fichier ordinaire."},
        {"zero-device", "/dev/zero", "« zero » n’est pas un fichier ordinaire."},
        {"zero-device-address", "file:///dev/zero", "« zero » n’est pas un fichier ordinaire."},
        {"broken-link", (test.folder() / "broken").string(), "Le fichier « broken » est introuvable."},
    };
    platform::log::CapturingSink log;
    ComposedNames composed(test.app().composer());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& [name, item, said] = cases[index];
        auto notifiedBefore = test.notifications->requests().size();
        for (auto action : {FinderAction::send, FinderAction::copyLink})
            ContentView::handleOpenedFiles(test.app(), {item}, action);
        // A later batch that does something shows the two before it were applied (in order) and did nothing.
        const std::string after = std::string("after-") + name + ".txt";
        ContentView::handleOpenedFiles(test.app(), {test.writeFile(after, 1).string()}, FinderAction::send);
        ASSERT_TRUE(processEventsUntil([&] { return composed.names.count(after) == 1; })) << name;
        EXPECT_EQ(composed.names.size(), index + 1) << name << ": only the later batches' files";
        EXPECT_TRUE(test.app().transfers().activeUploads.get().empty()) << name;
        auto requests = test.notifications->requests();
        ASSERT_EQ(requests.size(), notifiedBefore + (said ? 2 : 0)) << name;
        for (auto request = requests.begin() + long(notifiedBefore); request != requests.end(); ++request) {
            EXPECT_EQ(request->title, "Fichier non envoyé") << name;
            EXPECT_EQ(request->body, *said) << name;
        }
        if (said) {
            EXPECT_TRUE(log.contains(*said)) << name;
        }
    }
    EXPECT_TRUE(test.service().transfers().empty());
    EXPECT_FALSE(test.pasteboard->string().has_value());
}

// What can be sent goes; what cannot is said once for the whole batch.
TEST_F(MainWindowTest, ABatchSendsWhatItCanAndSaysTheRest) {
    test.finishRestore();
    auto kept = test.writeFile("devis.pdf", 4);
    const auto pipe = test.folder() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ComposedNames composed(test.app().composer());
    ContentView::handleOpenedFiles(test.app(),
                                   {kept.string(), pipe.string(), (test.folder() / "a").string(),
                                    (test.folder() / "b").string(), (test.folder() / "c").string()},
                                   FinderAction::send);
    ASSERT_TRUE(processEventsUntil([&] { return composed.names == std::set<std::string>{"devis.pdf"}; }));
    ASSERT_TRUE(processEventsUntil([&] { return test.notifications->requests().size() == 1; }));
    auto request = test.notifications->requests().front();
    EXPECT_EQ(request.title, "4 fichiers non envoyés");
    EXPECT_EQ(request.body,
              "« pipe » n’est pas un fichier ordinaire.\nLe fichier « a » est introuvable.\n"
              "Le fichier « b » est introuvable.\n…");
}

TEST(ShareAddress, OnlyTheShareHostOfOurScheme) {
    struct Case {
        const char* address;
        bool share;
    };
    for (const auto& [address, share] : std::vector<Case>{
             {"tarvolin://share", true},
             {"tarvolin://share/anything?x=1", true},
             {"tarvolin://share?x=1", true},
             {"tarvolin://share:8080/x", true},
             {"tarvolin://user@share", true},
             {"tarvolin://user:secret@share:1?x", true},
             {"tarvolin://share@other", false},
             {"tarvolin://other:share", false},
             {"tarvolin://sharer", false},
             {"tarvolin://other", false},
             {"tarvolin://SHARE", false},
             {"Tarvolin://share", false},
             {"https://share", false},
             {"tarvolin:share", false},
             {"tarvolin://", false},
             {"", false},
         })
        EXPECT_EQ(ContentView::isShareAddress(address), share) << address;
}

TEST_F(MainWindowTest, TheShareAddressTurnsTheWaitingRecordIntoThePrefill) {
    test.finishRestore();
    // The record's pasteboard lives under the runtime folder: this test's own.
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = previous ? previous : "";
    setenv("XDG_RUNTIME_DIR", test.folder().path().c_str(), 1);
    struct Restore {
        std::string value;
        bool had;
        ~Restore() { had ? setenv("XDG_RUNTIME_DIR", value.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR"); }
    } restore{saved, previous != nullptr};
    std::vector<tarvolin::TransferComposer::Prefill> prefills;
    auto subscription = test.app().composer().observePendingPrefill(
        [&](const std::optional<tarvolin::TransferComposer::Prefill>& prefill) {
            if (prefill) prefills.push_back(*prefill);
        });
    ContentView::handleAddress(test.app(), "tarvolin://share");
    EXPECT_TRUE(prefills.empty());
    EXPECT_EQ(test.app().windows().newTransferWindow(), nullptr);

    tarvolin::PendingShareRequest record;
    record.mode = tarvolin::TransferMode::email;
    record.recipients = {"a@x.fr"};
    record.message = "Bonjour";
    auto pasteboard = tarvolin::PendingShareRequest::pasteboard(tarvolin::PendingShareRequest::defaultFolder());
    pasteboard.setData(tarvolin::PendingShareRequest::pasteboardType, record.encode());
    ContentView::handleAddress(test.app(), "tarvolin://other");
    EXPECT_TRUE(prefills.empty());
    ContentView::handleAddress(test.app(), "tarvolin://share/x?y=z");
    ASSERT_EQ(prefills.size(), 1u);
    EXPECT_EQ(prefills.front().recipients, std::vector<std::string>{"a@x.fr"});
    EXPECT_EQ(prefills.front().message, "Bonjour");
    EXPECT_EQ(prefills.front().mode, tarvolin::TransferMode::email);
    EXPECT_NE(test.app().windows().newTransferWindow(), nullptr);
}

TEST_F(MainWindowTest, LaunchAtLoginIsProposedAfterTheDelayOrWhenTheWindowClosesFirst) {
    test.finishRestore();
    test.signIn();
    {
        ContentView view(test.app(), nullptr, &test.clock());
        view.show();
        ASSERT_TRUE(test.clock().waitForSleepers(1));
        EXPECT_EQ(test.alert->asked.load(), 0);
        test.clock().advance(1500ms);
        ASSERT_TRUE(processEventsUntil([&] { return test.alert->asked.load() == 1; }));
    }
    // Once ever: a second showing proposes nothing more.
    ContentView again(test.app(), nullptr, &test.clock());
    again.show();
    again.hide();
    EXPECT_EQ(test.alert->asked.load(), 1);
}

TEST_F(MainWindowTest, ClosingTheWindowBeforeTheDelayProposesAtOnce) {
    test.finishRestore();
    test.signIn();
    ContentView view(test.app(), nullptr, &test.clock());
    view.show();
    ASSERT_TRUE(test.clock().waitForSleepers(1));
    view.hide();
    EXPECT_EQ(test.alert->asked.load(), 1);
}

}  // namespace
}  // namespace mainviewstests
