// The program's windows as a user meets them, offscreen on the fake service:
// the new-transfer window starting fresh at each opening, the popover and the
// main window taking the size of their content in every account state and
// again when it changes, closes that never wait for the service, a large
// folder walked while the window stays live, thousands of files in the form,
// a failed upload's reason, and a name for every control.
#include "Tarvolin/Shell/PopoverWindow.h"
#include "Tarvolin/Shell/TarvolinApp.h"
#include "Tarvolin/Transfers/TransferComposer.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/ActiveUploadRow.h"
#include "Tarvolin/Views/MenuBarPopoverView.h"
#include "Tarvolin/Views/NewTransferView.h"
#include "Tarvolin/Views/TransferFilesModel.h"
#include "Tarvolin/Views/TransferFilesSection.h"
#include "Tarvolin/Widgets/FreshContentWindow.h"
#include "Tarvolin/Widgets/ItemPickerDialog.h"
#include "Tarvolin/Widgets/LazyRowList.h"
#include "tests/views/MainViewsTestApp.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace mainviewstests {
namespace {

using tarvolin::AuthService;
using tarvolin::NewTransferView;
using tarvolin::TransferFileEntry;
using tarvolin::TransferUploadState;
using Phase = NewTransferView::Phase;
using State = AuthService::State;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each test, so every test has its own application and
// fake service, and no window or upload carries over from one to the next. The helpers below reach
// the windows through app().windows(), as they are created, replaced and closed while a test runs.
class WindowsTest : public ::testing::Test {
protected:
    WindowsTest() {
        test.finishRestore();
        test.service().setFinalizingReads(0);  // complete at the first read after the upload
    }

    tarvolin::TarvolinApp& app() { return test.app(); }

    // The new-transfer window's content while it is open.
    NewTransferView* form() {
        // qobject_cast passes a null pointer through, so form() gives null both when there is no
        // window and when its content is not a NewTransferView.
        auto* window = qobject_cast<tarvolin::FreshContentWindow*>(app().windows().newTransferWindow());
        return window ? qobject_cast<NewTransferView*>(window->content()) : nullptr;
    }
    // Goes through the same openWindow() call whether the window is closed, open or minimised. The
    // checks are EXPECT because ASSERT can only return from a void function: after a failure the
    // caller still receives the null view.
    NewTransferView* openForm() {
        app().openWindow("new-transfer");
        NewTransferView* view = form();
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(app().windows().newTransferWindow()->isVisible());
        return view;
    }
    // Searches the whole tree under `root`, not just its direct children. A missing or differently
    // typed child is reported by name before the null is returned, so the log shows which one it
    // was even if the caller then dereferences it.
    template <class Widget = QAbstractButton>
    Widget* in(QWidget* root, const char* name) {
        auto* widget = root->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(QWidget* root, const char* name) { in(root, name)->click(); }
    // Sends the form's files, then waits for the result screen.
    void sendAndWaitForTheResult(NewTransferView* view) {
        // The limits have to be there before the click: QAbstractButton::click() does nothing on a
        // disabled button, and the wait for the result would then run out its 30 s. A failed
        // ASSERT here leaves this helper only, not the test that called it.
        ASSERT_TRUE(processEventsUntil([&] { return view->limits.get().has_value(); }));
        click(view, "NewTransferView.transferButton");
        ASSERT_TRUE(processEventsUntil([&] { return view->phase.get().is<Phase::Done>(); }, 30s));
    }
    // The content of a closed window is dropped at the next turn of the event loop.
    // (The tests serve the queue without an event loop running, which leaves deferred deletions alone.)
    void waitUntilGone(QPointer<NewTransferView> view) {
        // The QPointer turns null when the view is destroyed, so this waits for the real deletion
        // and not just for the window to be hidden.
        ASSERT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return view.isNull();
        }));
    }
    static void expectEmptyForm(NewTransferView* view) {
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->phase.get().is<Phase::Editing>());
        EXPECT_EQ(view->draft.get(), tarvolin::TransferDraft{});
        // isVisibleTo(view) asks whether the editing part is shown within the form, whatever the
        // state of the window around it. The result screen must not even exist in a fresh form,
        // hence the null check that follows.
        EXPECT_TRUE(view->findChild<QWidget*>("NewTransferView.editingView")->isVisibleTo(view));
        EXPECT_EQ(view->findChild<QWidget*>("NewTransferView.doneView"), nullptr);
    }
    TransferFileEntry entry(const std::string& name) {
        return TransferFileEntry::entries(test.writeFile(name, 10)).front();
    }
    std::vector<std::string> names(const NewTransferView& view) {
        std::vector<std::string> list;
        for (const auto& file : view.draft.get().files) list.push_back(file.name);
        return list;
    }

    MainViewsTestApp test;
};

// MARK: The new-transfer window

TEST_F(WindowsTest, AfterTerminéTheNextOpeningShowsAnEmptyForm) {
    test.signInOnService();
    // The files are handed to the composer before the form exists: it holds them as pending, and
    // the form takes them into its draft when it opens.
    app().composer().add({entry("a.txt")});
    // A QPointer and not a plain pointer, because the view is deleted during the test and
    // waitUntilGone() has to see that happen.
    QPointer<NewTransferView> first = openForm();
    QWidget* window = app().windows().newTransferWindow();
    sendAndWaitForTheResult(first);
    click(first, "NewTransferView.doneButton");
    EXPECT_FALSE(window->isVisible());
    waitUntilGone(first);

    NewTransferView* second = openForm();
    EXPECT_EQ(app().windows().newTransferWindow(), window) << "the window stays; its content is new";
    expectEmptyForm(second);
    EXPECT_EQ(app().transfers().activeUploads.get().size(), 1u) << "the sent transfer stays in the store";
}

// Same path as the test above up to the result screen, but left through the window's close()
// instead of the form's button. The files added afterwards must reach a new draft without a.txt,
// and the composer must have nothing pending once the form has taken them.
TEST_F(WindowsTest, FilesHandedOverWhileClosedOpenAFormWithOnlyThem) {
    test.signInOnService();
    app().composer().add({entry("a.txt")});
    QPointer<NewTransferView> first = openForm();
    sendAndWaitForTheResult(first);
    app().windows().newTransferWindow()->close();  // the window's own close control
    waitUntilGone(first);

    // What the file manager's "send" does while the window is closed.
    app().composer().add({entry("b.txt"), entry("c.txt")});
    NewTransferView* second = openForm();
    EXPECT_TRUE(second->phase.get().is<Phase::Editing>());
    EXPECT_EQ(names(*second), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_TRUE(app().composer().pendingFiles().empty());
}

TEST_F(WindowsTest, ClosingDuringTheUploadLeavesItInTheListsAndTheNextOpeningShowsTheForm) {
    test.signInOnService();
    app().composer().add({entry("a.txt")});
    QPointer<NewTransferView> first = openForm();
    ASSERT_TRUE(processEventsUntil([&] { return first->limits.get().has_value(); }));
    click(first, "NewTransferView.transferButton");
    // Checked straight after the click, with no turn of the event loop between: the form enters
    // Sending within the click itself. The close that follows therefore happens during the upload.
    ASSERT_TRUE(first->phase.get().is<Phase::Sending>());
    click(first, "NewTransferView.closeButton");  // "Fermer"
    waitUntilGone(first);

    expectEmptyForm(openForm());
    // The view that started the upload is gone by now, so only the store can carry it to its end.
    // The size is tested first because front() on an empty list is undefined.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto& uploads = app().transfers().activeUploads.get();
            return uploads.size() == 1 && uploads.front().state.is<TransferUploadState::Completed>();
        },
        30s));
}

TEST_F(WindowsTest, AnAbandonedDraftDoesNotComeBack) {
    test.signInOnService();
    app().composer().add({entry("a.txt")});
    QPointer<NewTransferView> first = openForm();
    // Changes more than the file list, so that a draft surviving in part would show in the
    // comparison with a default TransferDraft. The password switch is a property of the view
    // outside the draft, which is why it is set and checked separately.
    first->draft.mutate([](tarvolin::TransferDraft& draft) {
        draft.mode = tarvolin::TransferMode::email;
        draft.message = "Bonjour";
    });
    first->isPasswordEnabled = true;
    click(first, "NewTransferView.cancelButton");  // "Annuler"
    waitUntilGone(first);

    NewTransferView* second = openForm();
    expectEmptyForm(second);
    EXPECT_FALSE(second->isPasswordEnabled.get());
    EXPECT_TRUE(app().transfers().activeUploads.get().empty());
}

TEST_F(WindowsTest, OpeningWhileOpenOnlyRaisesItAndMinimisingKeepsTheDraft) {
    app().composer().add({entry("a.txt")});
    NewTransferView* view = openForm();
    app().openWindow("new-transfer");
    EXPECT_EQ(form(), view);
    app().windows().newTransferWindow()->showMinimized();
    // Lets the minimising reach the window before it is opened again. The comparison of form()
    // with `view` then proves that the content was kept, where a closed window would have received
    // a new one.
    QCoreApplication::processEvents();
    app().openWindow("new-transfer");
    EXPECT_EQ(form(), view);
    EXPECT_EQ(names(*view), std::vector<std::string>{"a.txt"});
}

TEST_F(WindowsTest, TheWindowTakesTheSizeOfEachScreen) {
    test.signInOnService();
    app().composer().add({entry("a.txt")});
    NewTransferView* view = openForm();
    QWidget* window = app().windows().newTransferWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window->size() == view->sizeHint(); }));
    EXPECT_EQ(window->width(), NewTransferView::contentWidth);
    // Taken before sending, while the form is what the window shows; both waits compare the window
    // with the size hint its content has at that moment.
    int formHeight = window->height();
    sendAndWaitForTheResult(view);
    ASSERT_TRUE(processEventsUntil([&] { return window->size() == view->sizeHint(); }));
    EXPECT_LT(window->height(), formHeight) << "the result screen is shorter than the form";
}

// MARK: Many files, large folders

TEST_F(WindowsTest, TenThousandFilesShowThroughAScreenfulOfRows) {
    // One real file serves as the model for all the entries, which saves writing ten thousand to
    // disk. Each copy gets its own id and name, so the rows stay distinct and the last one can be
    // recognised.
    TransferFileEntry model = entry("modèle.txt");
    std::vector<TransferFileEntry> files;
    for (int index = 0; index < 10'000; ++index) {
        TransferFileEntry file = model;
        file.id = tarvolin::Uuid::random();
        file.name = "fichier-" + std::to_string(index) + ".txt";
        files.push_back(std::move(file));
    }
    app().composer().add(files);
    NewTransferView* view = openForm();
    auto* section = in<tarvolin::TransferFilesSection>(view, "NewTransferView.filesSection");
    EXPECT_EQ(section->files().rowCount(), 10'000);
    tarvolin::LazyRowList* list = section->fileRows();
    // Rows are widgets made on demand: their number is bound to what fits on screen, with one more
    // for a row partly scrolled in, and not to the 10,000 entries in the model.
    EXPECT_LE(list->madeRowCount(), tarvolin::TransferFilesSection::visibleRowLimit + 1);
    EXPECT_EQ(in<QLabel>(view, "NewTransferView.totalSizeText")->text(),
              tarvolin::TransferFilesSection::totalSizeText(view->draft.get().files));
    EXPECT_LT(app().windows().newTransferWindow()->height(), 800)
        << "the list scrolls inside a window of ordinary height";

    // Rows count from 0, so 9,999 is the last one and must show fichier-9999.txt. findChildren()
    // also returns rows that are hidden, hence the visibility test beside the name. The bound on
    // made rows is checked again afterwards, since scrolling must not add a widget for each row
    // passed.
    list->scrollToRow(9'999);
    auto rows = list->findChildren<QWidget*>("NewTransferView.fileRow");
    bool lastShown = std::any_of(rows.begin(), rows.end(), [&](QWidget* row) {
        auto* remove = row->findChild<QAbstractButton*>("NewTransferView.removeFileButton");
        return row->isVisibleTo(list) && remove->accessibleName() == QStringLiteral("Retirer fichier-9999.txt");
    });
    EXPECT_TRUE(lastShown);
    EXPECT_LE(list->madeRowCount(), tarvolin::TransferFilesSection::visibleRowLimit + 1);
}

TEST_F(WindowsTest, ALargeFolderChosenInTheDialogIsWalkedWhileTheWindowStaysLive) {
    // The dialog is pointed at a parent that holds nothing but the folder to choose. Its list
    // therefore has exactly one row once loaded, and index 0 is certain to be "photos".
    auto parent = test.folder() / "choix";
    auto folder = parent / "photos";
    std::filesystem::create_directories(folder);
    for (int index = 0; index < 5'000; ++index) std::ofstream(folder / ("p" + std::to_string(index) + ".jpg")) << "x";
    NewTransferView* view = openForm();
    click(view, "NewTransferView.addButton");
    auto* dialog = in<tarvolin::ItemPickerDialog>(view, "NewTransferView.fileImporter");
    dialog->setDirectory(QString::fromStdString(parent.string()));
    auto* list = dialog->findChild<QAbstractItemView*>("listView");
    ASSERT_NE(list, nullptr);
    // The dialog's list fills while the event loop runs, so the row has to be awaited before it
    // can be made current.
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A timer of interval 0 fires at each turn of the event loop, so its count tells whether the
    // GUI thread kept turning.
    timer.start(0);
    dialog->accept();
    // No event has been served since accept(), so files present here would have been collected
    // inside that call, on this thread.
    EXPECT_TRUE(view->draft.get().files.empty()) << "the walk is not done on the GUI thread";
    int ticksWhenTheFilesArrived = -1;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Notes the tick count at the first look that finds all 5,000 files. The initial -1
            // means "not yet", which keeps it apart from 0, the value a blocked GUI thread would
            // give and the one the last check refuses.
            if (view->draft.get().files.size() == 5'000) ticksWhenTheFilesArrived = ticks;
            return ticksWhenTheFilesArrived >= 0;
        },
        60s));
    EXPECT_GT(ticksWhenTheFilesArrived, 0) << "the timer kept firing during the walk";
}

// MARK: The popover

class PopoverWindowSizeTest : public WindowsTest {
protected:
    tarvolin::PopoverWindow* openPopover() {
        app().tray().showPopover();
        tarvolin::PopoverWindow* popover = app().windows().popover();
        EXPECT_TRUE(popover && popover->isVisible());
        return popover;
    }
    // Sends the deactivation directly, as the popover closes when it loses the focus. sendEvent()
    // returns only after the event was handled, so the popover must already be hidden at the
    // check, with no wait.
    void closePopover() {
        QEvent focusLost(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(app().windows().popover(), &focusLost);
        ASSERT_FALSE(app().windows().popover()->isVisible());
    }
    // The window has the size its content asks for, once the layouts settled.
    bool settled() {
        tarvolin::PopoverWindow* popover = app().windows().popover();
        auto* content = popover->findChild<tarvolin::MenuBarPopoverView*>();
        return processEventsUntil([&] { return popover->size() == content->sizeHint(); }, 5s);
    }
    // The service's list of transfers, and the store's once refreshed (as another window's refresh does).
    void listTransfers(int count) {
        // Builds the list by hand, with a comma before each entry but the first: a count of 2
        // gives the ids t0 and t1, and 0 gives an empty array.
        std::string list;
        for (int index = 0; index < count; ++index)
            list += std::string(index ? "," : "") + R"({"id":"t)" + std::to_string(index) +
                    R"(","url":"https://orvessa.example/t","files":[{"name":"f.pdf"}]})";
        test.service().setTransfersBody(std::string(MainViewsTestApp::apiKey),
                                        R"({"transfers":[)" + list + R"(],"page":1,"has_more":false})");
        // The refresh runs on a worker while this thread goes on serving the event loop; joining
        // at once would stop the loop for as long as the refresh lasts. The join after the wait
        // only collects a thread that has finished its work.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            app().transfers().refreshRecent();
            done = true;
        });
        processEventsUntil([&] { return done.load(); });
        worker.join();
        ASSERT_TRUE(refreshed(std::size_t(count)));
    }
    // The count alone may already be right from an earlier list, so the loading flag must be down
    // as well.
    bool refreshed(std::size_t count) {
        return processEventsUntil([&] {
            return app().transfers().recentTransfers.get().size() == count && !app().transfers().isLoadingRecent.get();
        });
    }
    bool heightBecomes(const std::function<bool(int)>& expected) {
        return processEventsUntil([&] { return expected(app().windows().popover()->height()); }, 5s);
    }
};

TEST_F(PopoverWindowSizeTest, FollowsTheRecentTransfersWhileOpenAndAtEachOpening) {
    constexpr int maximum = tarvolin::MenuBarPopoverView::maximumContentHeight;
    test.signInOnService();
    listTransfers(0);
    tarvolin::PopoverWindow* popover = openPopover();
    // Opening the popover loads the list again, so the height is measured only after that load has
    // ended.
    ASSERT_TRUE(refreshed(0));
    ASSERT_TRUE(settled());
    const int empty = popover->height();
    EXPECT_EQ(popover->width(), tarvolin::MenuBarPopoverView::contentWidth);

    // Two arrive while it is open: it grows, below its maximum.
    listTransfers(2);
    // Waits for the height to move before asking settled(): the old size still matches the old
    // hint until the new rows are laid out, and settled() could return true too early.
    ASSERT_TRUE(heightBecomes([&](int height) { return height > empty; }));
    ASSERT_TRUE(settled());
    const int two = popover->height();
    EXPECT_LT(two, maximum);

    // Ten: it stops at its maximum, and the middle scrolls.
    listTransfers(10);
    ASSERT_TRUE(heightBecomes([&](int height) { return height == maximum; }));
    ASSERT_TRUE(settled());

    // Back to two while it is closed: it opens at the height of two.
    closePopover();
    listTransfers(2);
    openPopover();
    // Read with no event served since the opening, so the popover must have taken its height while
    // opening. The same height is checked again after the load that the opening starts, which
    // brings the same two transfers.
    EXPECT_EQ(popover->height(), two) << "measured again as it opens";
    ASSERT_TRUE(refreshed(2));
    ASSERT_TRUE(settled());
    EXPECT_EQ(popover->height(), two);

    // Signed out while closed: it opens at the login screen's own height.
    closePopover();
    test.setState({State::SignedOut{}});
    openPopover();
    auto* content = popover->findChild<tarvolin::MenuBarPopoverView*>();
    EXPECT_EQ(popover->height(), content->currentPage()->sizeHint().height());
    EXPECT_EQ(popover->width(), tarvolin::MenuBarPopoverView::contentWidth);
    EXPECT_LT(popover->height(), maximum);
}

TEST_F(PopoverWindowSizeTest, TheLoginPanelAndTheSpinnerAreCentred) {
    struct Case {
        State state;
        const char* panel;
    };
    for (const auto& [state, panel] :
         std::vector<Case>{{{State::SignedOut{}}, "LoginView"},
                           {{State::Linking{{"KXQT-7RMB", "https://orvessa.example/device", {}}}}, "LoginView"},
                           {{State::Restoring{}}, "MenuBarPopoverView.spinnerFrame"}}) {
        SCOPED_TRACE(panel);
        test.setState(state);
        tarvolin::PopoverWindow* popover = openPopover();
        ASSERT_TRUE(settled());
        QWidget* shown = nullptr;
        // The name may occur more than once in the popover's tree, for instance on a page that is
        // not shown, so the one visible in it is taken.
        for (auto* candidate : popover->findChildren<QWidget*>(panel))
            if (candidate->isVisibleTo(popover)) shown = candidate;
        ASSERT_NE(shown, nullptr);
        QRect area(shown->mapTo(popover, QPoint(0, 0)), shown->size());
        EXPECT_EQ(area.width(), 320);
        // QRect::right() is left + width - 1, hence the - 1 for the room on the right. In a window
        // 360 wide, a panel of 320 at left 20 has its right edge at 339, and 360 - 339 - 1 = 20.
        // The bottom edge is compared in the same way.
        EXPECT_EQ(area.left(), popover->width() - area.right() - 1) << "as much room on the left as on the right";
        EXPECT_EQ(area.top(), 0);
        EXPECT_EQ(area.bottom(), popover->height() - 1) << "no blank space under the panel";
        closePopover();
    }
}

TEST_F(PopoverWindowSizeTest, ClosingWhileTheServiceHoldsTheRecentTransfersDoesNotWait) {
    test.signInOnService();
    test.service().server().addFault("GET", "/api/v1/transfers", testsupport::Fault::delay(5s));
    openPopover();
    // The close is timed only once the request has reached the service, which holds the answer for
    // 5 s. Closing sooner could find no load in progress, and the measure would prove nothing.
    ASSERT_TRUE(
        processEventsUntil([&] { return test.service().server().requestsTo("GET", "/api/v1/transfers").size() == 1; }));
    QElapsedTimer elapsed;
    elapsed.start();
    closePopover();
    // Waiting for the load to see its stop took 0.1 to 1 s; letting it go takes no time at all.
    EXPECT_LT(elapsed.elapsed(), 50) << "the close waited for the service";
}

// MARK: The main window

class MainWindowSizeTest : public WindowsTest {
protected:
    QMainWindow* openMainWindow() {
        app().openWindow("main");
        return app().windows().mainWindow();
    }
    // Measures the central widget, because the window's own height also includes its bars.
    bool contentIs(QSize size) {
        QMainWindow* window = app().windows().mainWindow();
        return processEventsUntil([&] { return window->centralWidget()->size() == size; }, 5s);
    }
};

TEST_F(MainWindowSizeTest, SizedPerAccountStateAndAgainWhenItChanges) {
    QMainWindow* window = openMainWindow();
    ASSERT_TRUE(contentIs({480, 360}));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "signed out, the frame is exactly the content's";

    test.signIn();
    ASSERT_TRUE(contentIs({560, 640}));
    // What the window adds above and below its content. It is measured here rather than written
    // down, as it depends on the style and font, and then added to the content heights expected
    // below.
    const int bars = window->height() - window->centralWidget()->height();
    EXPECT_EQ(window->minimumSize(), QSize(480, 480 + bars));
    EXPECT_EQ(window->maximumWidth(), QWIDGETSIZE_MAX);

    test.setState({State::SignedOut{}});
    ASSERT_TRUE(contentIs({480, 360}));
    EXPECT_EQ(window->size(), QSize(480, 360 + bars));

    test.setState({State::Restoring{}});
    EXPECT_TRUE(contentIs({480, 360}));

    // Signed in while the window is closed: it opens at the signed-in size.
    window->close();
    test.signIn();
    openMainWindow();
    EXPECT_TRUE(contentIs({560, 640}));
}

// The window grows at the sign-in (560 × 640 of content): it stays inside its screen's available area, where it was
// when it fits, moved up on a screen tall enough for it, and made smaller as well on one that is not.
TEST_F(MainWindowSizeTest, GrownAtTheSignInItStaysInsideItsScreen) {
    struct Case {
        const char* screen;  // of the test's screens (ViewsTestMain)
        bool moved;
        bool shrunk;
    };
    const Case cases[] = {{"desktop", false, false}, {"laptop", true, false}, {"netbook", true, true}};
    for (const auto& [name, moved, shrunk] : cases) {
        SCOPED_TRACE(name);
        QScreen* screen = nullptr;
        for (QScreen* candidate : QGuiApplication::screens())
            if (candidate->name() == name) screen = candidate;
        ASSERT_NE(screen, nullptr);
        const QRect area = screen->availableGeometry();
        test.setState({State::SignedOut{}});
        QMainWindow* window = openMainWindow();
        ASSERT_TRUE(contentIs({480, 360}));
        // Starts 256 below the top, so content 640 tall would end at 896, plus bars and frame. A
        // screen with less room than that needs the window moved up; one with less than 640 plus
        // bars and frame needs it made smaller too.
        const QPoint start = area.topLeft() + QPoint(100, 256);
        window->move(start);
        ASSERT_TRUE(processEventsUntil([&] { return window->frameGeometry().topLeft() == start; }));

        test.signIn();
        // Only the width is awaited, as the height stays under 640 on the screen where the window
        // is shrunk. The position is looked at after the frame lies inside the area, since growing
        // and moving may come in separate steps.
        ASSERT_TRUE(processEventsUntil([&] { return window->centralWidget()->width() == 560; }));
        ASSERT_TRUE(processEventsUntil([&] { return area.contains(window->frameGeometry()); }))
            << window->frameGeometry().y() << " + " << window->frameGeometry().height() << " in " << area.height();
        EXPECT_EQ(window->frameGeometry().x(), start.x()) << "moved up, not sideways";
        EXPECT_EQ(window->frameGeometry().y() != start.y(), moved);
        EXPECT_EQ(window->centralWidget()->height() < 640, shrunk) << window->centralWidget()->height();
        EXPECT_GE(window->height(), window->minimumHeight());
        window->close();
    }
}

TEST_F(MainWindowSizeTest, MinimisingIsNotLeavingTheScreen) {
    test.signInOnService();
    QMainWindow* window = openMainWindow();
    // The proposal sleeps on the test's clock, so it stays pending for as long as the test does
    // not advance that clock. Waiting for the sleeper first makes sure there is something that
    // minimising could have set off early.
    ASSERT_TRUE(test.clock().waitForSleepers(1));  // the launch-at-login proposal waits its 1.5 s
    auto refreshes = [&] { return test.service().server().requestsTo("GET", "/api/v1/transfers").size(); };
    ASSERT_TRUE(processEventsUntil([&] { return refreshes() == 1; }));

    window->showMinimized();
    QCoreApplication::processEvents();
    window->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(test.alert->asked.load(), 0) << "not proposed early, as when the window closes";
    EXPECT_EQ(test.clock().sleepers(), 1u) << "the proposal still waits";
    EXPECT_EQ(refreshes(), 1u) << "shown again without a new refresh";
}

// MARK: Rows and names

TEST_F(PopoverWindowSizeTest, AnUploadRefusedForTooManyRequestsShowsWhy) {
    test.signInOnService();
    // The refusal applies to each POST, so a retry meets it as well, and Retry-After 0 asks for no
    // pause before one. The GET that loads the popover's list is not touched.
    test.service().server().addFault(
        "POST", "/api/v1/transfers",
        testsupport::Fault::status(429, R"({"error":"rate_limited"})", {{"Retry-After", "0"}}).always());
    tarvolin::PopoverWindow* popover = openPopover();
    tarvolin::TransferDraft draft;
    draft.files = {entry("a.txt")};
    app().transfers().start(draft);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto& uploads = app().transfers().activeUploads.get();
            return !uploads.empty() && uploads.front().state.is<TransferUploadState::Failed>();
        },
        30s));
    ASSERT_TRUE(settled());
    auto* row = in<tarvolin::ActiveUploadRow>(popover, "ActiveUploadRow.body");
    auto* failure = in<QWidget>(row, "ActiveUploadRow.failed");
    EXPECT_TRUE(failure->isVisibleTo(popover));
    auto* text = in<QLabel>(failure, "SymbolLabel.text");
    EXPECT_EQ(text->text(), QString::fromUtf8("Trop de requêtes, réessayez dans un instant."));
    // The row's layout may still be pending when the popover has its size.
    EXPECT_TRUE(processEventsUntil(
        [&] { return text->width() > 0 && text->height() >= text->heightForWidth(text->width()); }, 5s))
        << "the whole reason shows: " << text->height() << " for " << text->heightForWidth(text->width());
}

// Every control on screen, in every window, has a name for screen readers.
TEST_F(WindowsTest, EveryButtonOnScreenHasAnAccessibleName) {
    test.signInOnService();
    // One finished and one failed upload, then recent transfers with and without a link, bring up
    // different kinds of row. The email mode, the recipient and the password below do the same for
    // the form, so that their buttons are on screen to be checked.
    test.setUploads({upload({"a.txt"}, {TransferUploadState::Completed{"https://orvessa.example/t/1"}}),
                     upload({"b.txt"}, {TransferUploadState::Failed{"Problème de réseau."}})});
    test.setRecent({listed(R"({"id":"t1","url":"https://orvessa.example/t1","files":[{"name":"a"}]})"),
                    listed(R"({"id":"t2","recipients":["a@x.fr"]})")});
    app().openWindow("main");
    app().tray().showPopover();
    app().composer().add({entry("a.txt")});
    NewTransferView* view = openForm();
    view->draft.mutate([](tarvolin::TransferDraft& draft) {
        draft.mode = tarvolin::TransferMode::email;
        draft.recipients = {"a@x.fr"};
    });
    view->isPasswordEnabled = true;
    app().openSettings();

    int checked = 0;
    for (QWidget* window :
         {static_cast<QWidget*>(app().windows().mainWindow()), static_cast<QWidget*>(app().windows().popover()),
          app().windows().newTransferWindow(), app().windows().settingsWindow()}) {
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            // Hidden buttons are passed over: a screen reader does not present them, and their
            // names may not be set yet.
            if (!button->isVisibleTo(window)) continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << window->windowTitle().toStdString() << ": " << button->objectName().toStdString();
            ++checked;
        }
    }
    // Without this the test would also pass if the windows came up empty and the loop checked
    // nothing.
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace mainviewstests
