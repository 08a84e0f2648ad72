/*
 * Drives the new-transfer form through its real widgets, against an app harness with a fake
 * service, and compares the draft, the phase, the visible widgets and the requests received. Files
 * reach the form through the composer, dropped URLs or an import call. Pressing the transfer
 * button then takes the phase from Editing to Sending and, once the upload completes, to Done.
 * Account limits arrive asynchronously after the form opens, so a test must wait for them or make
 * that read fail before it relies on a limit. Server results are awaited by serving the event
 * queue, whereas composer hand-offs and draft changes are checked straight after the call.
 */
#include "Tarvolin/Transfers/TransferComposer.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/NewTransferView.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "Tarvolin/Views/TransferFilesSection.h"
#include "Tarvolin/Views/TransferOptionsSection.h"
#include "tests/views/NewTransferTestApp.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin {
namespace {

using viewstests::NewTransferTestApp;
using viewstests::processEventsUntil;
using Phase = NewTransferView::Phase;

// Lists are compared by id and in order, because two entries may carry the same name when one file
// is added twice.
std::vector<Uuid> ids(const std::vector<TransferFileEntry>& files) {
    std::vector<Uuid> result;
    for (const auto& file : files) result.push_back(file.id);
    return result;
}

// The plan is small enough for a handful of tiny files to exceed it: three files break the count
// and 2049 bytes break the size. Its 10 days lie below the stepper's fallback of 30, so the two
// bounds can be told apart. Changing a number here means changing the expected messages in the
// validation cases.
testsupport::FakeAccount limitedAccount() {
    auto account = NewTransferTestApp::defaultAccount();
    account.maxFiles = 2;
    account.maxBytes = 2048;
    account.maxDays = 10;
    return account;
}

// Shared state for the tests: one harness with its app and fake service, and at most one form at a
// time. The form is not created by the constructor, so a test can fill the composer or install
// server faults before the first appearance, which is when both are looked at.
class NewTransferViewTest : public testing::Test {
protected:
    explicit NewTransferViewTest(testsupport::FakeAccount account = limitedAccount()) : harness(std::move(account)) {
        // The transfer is complete at its first read after completion.
        harness.service().setFinalizingReads(0);
    }
    // The form goes first because it was built on the app that the harness owns.
    ~NewTransferViewTest() override { view.reset(); }

    TransferComposer& composer() { return harness.app().composer(); }
    TransferStore& store() { return harness.app().transfers(); }

    // Builds the form on the first call only and shows it again on later ones. A test that wants a
    // fresh form on the same app has to reset view beforehand.
    void open() {
        if (!view) view = std::make_unique<NewTransferView>(harness.app());
        view->show();
    }
    // Needed by tests that expect validation to answer at once: with limits present a press is
    // checked synchronously, without them it first reads the account again. A failed ASSERT leaves
    // only this helper, not the calling test.
    void openWithLimits() {
        open();
        ASSERT_TRUE(processEventsUntil([&] { return view->limits.get().has_value(); }));
    }
    // A count of 0 means every read fails; a positive count fails that many reads and lets the
    // next ones through. With 1, the read made on opening fails and the one made on submit or on
    // the next appearance succeeds. Call it before open(), since opening already starts a read.
    void failAccountReads(int times) {
        auto fault = testsupport::Fault::status(500, R"({"error":"indisponible"})");
        harness.service().server().addFault("GET", std::string(testsupport::FakeService::apiPath) + "/me",
                                            times > 0 ? fault.times(times) : fault.always());
    }
    // The appear task's account read ended (and failed): the view tried and left limits absent.
    void waitForAccountReads(std::size_t count) {
        // The count is cumulative for the harness, not relative to this call. A test that opens
        // several forms must add the number of reads already made to the count it waits for.
        ASSERT_TRUE(processEventsUntil(
            [&] { return harness.service().server().requestsTo("GET", "/api/v1/me").size() >= count; }));
    }

    template <class Widget = QWidget>
    Widget* child(const char* name) const {
        // Searches the whole widget tree below the form and yields null when nothing matches.
        // text() and click() use the result directly, so they need a name that already exists,
        // though not necessarily a visible widget.
        return view->findChild<Widget*>(name);
    }
    // Shown in the view now: replaced widgets are hidden before they are deleted.
    template <class Widget = QWidget>
    std::vector<Widget*> shownChildren(const char* name) const {
        // For names that repeat, such as file rows and their remove buttons. The order is that of
        // findChildren, which the removal test relies on when it picks a button by index.
        std::vector<Widget*> shown;
        for (auto* widget : view->findChildren<Widget*>(name))
            if (widget->isVisibleTo(view.get())) shown.push_back(widget);
        return shown;
    }
    bool isShown(const char* name) const {
        // Looks at the first match only. Visibility is taken relative to the form, so a widget
        // counts as shown when neither it nor a parent below the form is hidden, even if the form
        // itself is not on screen.
        auto* widget = child(name);
        return widget && widget->isVisibleTo(view.get());
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // Qt ignores click() on a disabled button, so pressing a stepper button past its end is
    // harmless and a test may press more often than there are steps.
    void click(const char* name) { child<QAbstractButton>(name)->click(); }

    // The predicate is polled against the current phase. When limits are absent the form stays in
    // Editing until its account read ends, so the wait covers that read as well as the upload.
    void submitAndWaitForPhase(const std::function<bool(const Phase&)>& reached) {
        click("NewTransferView.transferButton");
        ASSERT_TRUE(processEventsUntil([&] { return reached(view->phase.get()); }));
    }
    static bool isDone(const Phase& phase) { return phase.is<Phase::Done>(); }
    static bool isSending(const Phase& phase) { return phase.is<Phase::Sending>(); }

    // The index counts all transfers the fake service has received since the harness was built.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value; if
    // the wait fails, at() throws.
    nlohmann::json creationBody(std::size_t index = 0) {
        EXPECT_TRUE(processEventsUntil([&] { return harness.service().transfers().size() > index; }));
        return nlohmann::json::parse(harness.service().transfers().at(index).creationBody);
    }

    // Must stay above view: members are destroyed in reverse order, and the form refers to the app
    // inside the harness.
    NewTransferTestApp harness;
    std::unique_ptr<NewTransferView> view;
};

// MARK: Intakes

TEST_F(NewTransferViewTest, OpeningTakesThePendingFilesThenThePrefill) {
    // The five sizes differ and add up to 15 bytes (1 + 2 + 3, then 4 + 5), which is the total
    // expected at the end.
    std::vector<TransferFileEntry> pending{harness.file("a.txt", 1), harness.file("b.txt", 2),
                                           harness.file("c.txt", 3)};
    std::vector<TransferFileEntry> prefilled{harness.file("d.txt", 4), harness.file("e.txt", 5)};
    composer().add(pending);
    composer().setPendingPrefill(
        TransferComposer::Prefill{prefilled, TransferMode::email, {"zoe@exemple.fr"}, "Bonjour"});

    open();

    const auto& draft = view->draft.get();
    // Pending files come first and the prefill's files are appended, so the prefill sets the mode,
    // recipients and message without replacing the list.
    std::vector<Uuid> expected = ids(pending);
    for (const auto& id : ids(prefilled)) expected.push_back(id);
    EXPECT_EQ(ids(draft.files), expected);
    EXPECT_EQ(draft.mode, TransferMode::email);
    EXPECT_EQ(draft.recipients, std::vector<std::string>{"zoe@exemple.fr"});
    EXPECT_EQ(draft.message, "Bonjour");
    // Both hand-offs are emptied once taken; otherwise the next appearance would add the same
    // files again.
    EXPECT_TRUE(composer().pendingFiles().empty());
    EXPECT_FALSE(composer().pendingPrefill().has_value());
    EXPECT_EQ(shownChildren("NewTransferView.fileRow").size(), 5u);
    EXPECT_TRUE(isShown("NewTransferView.emailSection"));
    EXPECT_EQ(child<QPlainTextEdit>("NewTransferView.messageField")->toPlainText(), "Bonjour");
    EXPECT_EQ(text("NewTransferView.totalSizeText"), QString::fromUtf8("Total : 15\u00A0octets"));
}

TEST_F(NewTransferViewTest, FilesArrivingWhileTheFormShowsAreAppended) {
    composer().add({harness.file("a.txt", 1)});
    open();
    // Gives the other fields values that differ from a fresh draft, so the checks below can tell
    // appending from starting over.
    view->draft.mutate([](TransferDraft& draft) {
        draft.mode = TransferMode::email;
        draft.message = "Salut";
    });
    auto later = harness.file("b.txt", 1);
    composer().add({later});

    // No events are served between add() and this check: a visible form takes the files during the
    // call itself.
    EXPECT_EQ(view->draft.get().files.size(), 2u);
    EXPECT_EQ(view->draft.get().files.back().id, later.id);
    EXPECT_EQ(view->draft.get().message, "Salut");
    EXPECT_EQ(view->draft.get().mode, TransferMode::email);
    EXPECT_TRUE(composer().pendingFiles().empty());
}

TEST_F(NewTransferViewTest, FilesArrivingOnTheResultScreenBringBackAFormWithOnlyThem) {
    composer().add({harness.file("a.txt", 10)});
    openWithLimits();
    // Turns the password on and fills it so that the reset can be seen in two parts: the typed
    // text must go with the old draft, while the toggle belongs to the form and stays on.
    click("NewTransferView.passwordToggle");
    QTest::keyClicks(child<QLineEdit>("NewTransferView.passwordField"), "secret");
    submitAndWaitForPhase(isDone);

    auto arriving = harness.file("b.txt", 20);
    composer().add({arriving});

    EXPECT_TRUE(view->phase.get().is<Phase::Editing>());
    // The file already sent must not come back, or the next press would send it a second time.
    EXPECT_EQ(ids(view->draft.get().files), std::vector<Uuid>{arriving.id});
    EXPECT_TRUE(isShown("NewTransferView.editingView"));
    EXPECT_TRUE(view->isPasswordEnabled.get());
    EXPECT_TRUE(isShown("NewTransferView.passwordField"));
    EXPECT_EQ(child<QLineEdit>("NewTransferView.passwordField")->text(), "");
    // The finished transfer stays in the store.
    ASSERT_EQ(store().activeUploads.get().size(), 1u);
    EXPECT_TRUE(store().activeUploads.get().front().state.is<TransferUploadState::Completed>());
}

TEST_F(NewTransferViewTest, APrefillSetWhileShownWaitsForTheNextAppearance) {
    open();
    auto prefilled = harness.file("a.txt", 1);
    composer().setPendingPrefill(TransferComposer::Prefill{{prefilled}, TransferMode::email, {"a@b.fr"}, "Hé"});
    // Unlike added files, a prefill is read only when the form appears. It would overwrite mode,
    // recipients and message while the user is editing them.
    EXPECT_TRUE(view->draft.get().files.empty());
    EXPECT_TRUE(composer().pendingPrefill().has_value());

    // Hiding and showing the same form counts as a new appearance, which is enough to take the
    // waiting prefill.
    view->hide();
    view->show();
    EXPECT_EQ(ids(view->draft.get().files), std::vector<Uuid>{prefilled.id});
    EXPECT_EQ(view->draft.get().recipients, std::vector<std::string>{"a@b.fr"});
}

TEST_F(NewTransferViewTest, AnEmptyHandOffChangesNothing) {
    composer().add({harness.file("a.txt", 1)});
    open();
    view->draft.mutate([](TransferDraft& draft) { draft.message = "Salut"; });
    // Taken by value, so the later comparison covers the whole draft and not two references to the
    // same object.
    auto before = view->draft.get();
    composer().add({});
    EXPECT_EQ(view->draft.get(), before);
}

TEST_F(NewTransferViewTest, ItemsDroppedOnTheFormAreAppendedUnchecked) {
    auto first = harness.file("a.txt", 1);
    composer().add({first});
    open();
    // A dropped folder stands for the files inside it, so this one contributes b.txt and no entry
    // of its own.
    auto folder = harness.folder() / "lot";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "b.txt") << "bb";
    auto* zone = child<TransferDropZone>("NewTransferView.dropZone");
    ASSERT_NE(zone, nullptr);
    // The same file twice is listed twice.
    zone->handleDrop({QUrl::fromLocalFile(QString::fromStdString(harness.writeFile("a.txt", 1).string())),
                      QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                      QUrl::fromLocalFile(QString::fromStdString(harness.writeFile("a.txt", 1).string()))});
    // One file from the composer plus a.txt, b.txt and a.txt from the drop make 4. That is above
    // the plan's 2 files, yet all are listed: limits are checked on submit, not on arrival. Folder
    // contents are read asynchronously, hence the wait.
    ASSERT_TRUE(processEventsUntil([&] { return view->draft.get().files.size() == 4; }));
    std::vector<std::string> names;
    for (const auto& entry : view->draft.get().files) names.push_back(entry.name);
    // The first entry is left out of the sort because its position is part of the check: dropped
    // items go behind what was already listed. The order among the dropped ones is not checked.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(view->draft.get().files.front().id, first.id);
    EXPECT_EQ(shownChildren("NewTransferView.fileRow").size(), 4u);
}

TEST_F(NewTransferViewTest, ClosingStopsFollowingTheComposer) {
    open();
    view->hide();
    // A hidden form must leave the files where they are, so that they are still waiting in the
    // composer for the next appearance.
    composer().add({harness.file("a.txt", 1)});
    EXPECT_TRUE(view->draft.get().files.empty());
    EXPECT_EQ(composer().pendingFiles().size(), 1u);
}

// MARK: Files section

TEST_F(NewTransferViewTest, RemovingTheLastFileBringsBackTheLargeDropZone) {
    // 2048 bytes are shown as 2 Ko, so the unit steps at 1024. The file is also exactly at the
    // plan's size limit.
    composer().add({harness.file("seul.txt", 2048)});
    open();
    EXPECT_EQ(shownChildren("NewTransferView.fileRow").size(), 1u);
    // The drop zone's height depends on whether the list is empty, and the same widget name is
    // used in both states.
    EXPECT_EQ(child("NewTransferView.dropZone")->height(), TransferFilesSection::listDropZoneHeight);
    EXPECT_TRUE(isShown("NewTransferView.totalSizeText"));
    EXPECT_EQ(text("NewTransferView.totalSizeText"), QString::fromUtf8("Total : 2\u00A0Ko"));
    EXPECT_TRUE(child<QPushButton>("NewTransferView.transferButton")->isEnabled());
    auto* remove = shownChildren<QAbstractButton>("NewTransferView.removeFileButton").front();
    EXPECT_EQ(remove->accessibleName(), "Retirer seul.txt");

    remove->click();

    EXPECT_TRUE(view->draft.get().files.empty());
    EXPECT_TRUE(shownChildren("NewTransferView.fileRow").empty());
    EXPECT_EQ(child("NewTransferView.dropZone")->height(), TransferFilesSection::emptyDropZoneHeight);
    EXPECT_FALSE(isShown("NewTransferView.totalSizeText"));
    // With no file left the button is disabled, which is why the validation test for an empty list
    // has to call the submit handler directly.
    EXPECT_FALSE(child<QPushButton>("NewTransferView.transferButton")->isEnabled());
}

TEST_F(NewTransferViewTest, RemovingKeepsTheOrderOfTheOthers) {
    auto a = harness.file("a.txt", 1), b = harness.file("b.txt", 1), c = harness.file("c.txt", 1);
    composer().add({a, b, c});
    open();
    // Index 1 is the row of b, the middle file. Removing from the middle would reveal a removal
    // that swaps or reorders the remaining rows.
    shownChildren<QAbstractButton>("NewTransferView.removeFileButton")[1]->click();
    EXPECT_EQ(ids(view->draft.get().files), (std::vector<Uuid>{a.id, c.id}));
    EXPECT_EQ(shownChildren("NewTransferView.fileRow").size(), 2u);
}

TEST_F(NewTransferViewTest, TheFileDialogAddsWhatCanBeReadAndSkipsTheRest) {
    open();
    auto readable = harness.writeFile("lisible.txt", 5);
    auto folder = harness.folder() / "dossier";
    std::filesystem::create_directories(folder / "sous");
    std::ofstream(folder / "un.txt") << "1";
    std::ofstream(folder / "sous" / "deux.txt") << "22";
    // The missing path comes first on purpose: it must be skipped without stopping the import. The
    // folder is walked into its subfolder, so lisible.txt, un.txt and deux.txt make the 3 expected
    // entries.
    view->importFiles({harness.folder() / "absent.txt", readable, folder});
    ASSERT_TRUE(processEventsUntil([&] { return view->draft.get().files.size() == 3; }));

    std::vector<std::string> names;
    for (const auto& entry : view->draft.get().files) names.push_back(entry.name);
    // Keeps lisible.txt in front, as it was given before the folder, and sorts the rest because
    // the order of a directory walk is not fixed.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lisible.txt", "deux.txt", "un.txt"}));
}

TEST_F(NewTransferViewTest, ItemsOfSeveralDialogsAreAppendedInTheOrderOfTheDialogs) {
    open();
    auto folder = harness.folder() / "grand";
    std::filesystem::create_directories(folder);
    for (int index = 0; index < 200; ++index) std::ofstream(folder / ("f" + std::to_string(index))) << "x";
    auto single = harness.writeFile("seul.txt", 1);
    view->importFiles({folder});  // walked longer than the single file of the next dialog
    view->importFiles({single});
    // 200 files from the folder and 1 from the second import make 201. The single file must be
    // last even if it was ready earlier, so results are appended in the order of the calls and not
    // in the order they finish.
    ASSERT_TRUE(processEventsUntil([&] { return view->draft.get().files.size() == 201; }));
    EXPECT_EQ(view->draft.get().files.back().name, "seul.txt");
}

TEST_F(NewTransferViewTest, AddOpensTheFileDialogAndCancellingChangesNothing) {
    open();
    click("NewTransferView.addButton");
    EXPECT_TRUE(view->isFileImporterPresented.get());
    auto* dialog = child<QDialog>("NewTransferView.fileImporter");
    ASSERT_NE(dialog, nullptr);
    // Rejecting the dialog must also clear the presented flag, not just close the window.
    dialog->reject();
    EXPECT_FALSE(view->isFileImporterPresented.get());
    EXPECT_TRUE(view->draft.get().files.empty());
}

// MARK: Mode, stepper, password

TEST_F(NewTransferViewTest, TheModePickerShowsTheEmailFieldsAndKeepsThemWhenSwitchedBack) {
    composer().add({harness.file("a.txt", 1)});
    open();
    EXPECT_FALSE(isShown("NewTransferView.emailSection"));
    click("NewTransferView.emailSegment");
    EXPECT_EQ(view->draft.get().mode, TransferMode::email);
    EXPECT_TRUE(isShown("NewTransferView.emailSection"));
    EXPECT_TRUE(child<QPushButton>("NewTransferView.transferButton")->isEnabled());  // no recipients needed
    QTest::keyClicks(child<QPlainTextEdit>("NewTransferView.messageField"), "Coucou");
    // Recipients are written to the draft directly, while the message was typed, so both the
    // field's path and plain draft values are shown to survive the switch back to link mode.
    view->draft.mutate([](TransferDraft& draft) { draft.recipients = {"a@b.fr"}; });

    click("NewTransferView.linkSegment");
    EXPECT_FALSE(isShown("NewTransferView.emailSection"));
    EXPECT_EQ(view->draft.get().message, "Coucou");
    EXPECT_EQ(view->draft.get().recipients, std::vector<std::string>{"a@b.fr"});
}

TEST_F(NewTransferViewTest, TheRecipientsFieldStartsEmptyEachTimeItComesOnScreen) {
    open();
    click("NewTransferView.emailSegment");
    // The pointer stays in use across the mode switches below, so the section must be hidden and
    // shown again rather than rebuilt.
    auto* input = child<QLineEdit>("RecipientsField.input");
    QTest::keyClicks(input, "lu");
    click("NewTransferView.linkSegment");
    click("NewTransferView.emailSegment");
    // Text that was typed but not turned into a recipient is dropped when the field leaves the
    // screen.
    EXPECT_TRUE(input->text().isEmpty());
    QTest::keyClicks(input, "lu");
    // Minimizing also sends hide and show events to widgets in Qt, so the field has to tell those
    // apart from really being taken off the form.
    view->window()->showMinimized();  // not leaving the screen
    view->window()->showNormal();
    EXPECT_EQ(input->text(), "lu");
}

TEST(NewTransferViewExpiry, TheLabelAddsAnSFromTwoDays) {
    EXPECT_EQ(TransferOptionsSection::expiryLabel(1), "Expire dans 1 jour");
    EXPECT_EQ(TransferOptionsSection::expiryLabel(2), "Expire dans 2 jours");
    EXPECT_EQ(TransferOptionsSection::expiryLabel(30), "Expire dans 30 jours");
}

TEST_F(NewTransferViewTest, TheStepperStopsAtThirtyWithoutLimits) {
    failAccountReads(0);
    open();
    waitForAccountReads(1);
    // The server may have recorded the request before the form has handled the failed answer; this
    // serves what is queued before the fallback bound is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->expiryUpperBound(), 30);
    // Starts one step below the fallback bound: 29 becomes 30 and the button must then be
    // disabled.
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 29; });
    click("NewTransferView.expiryIncrement");
    EXPECT_EQ(view->draft.get().expireDays, 30);
    EXPECT_EQ(text("NewTransferView.expiryLabel"), "Expire dans 30 jours");
    EXPECT_FALSE(child<QAbstractButton>("NewTransferView.expiryIncrement")->isEnabled());
}

TEST_F(NewTransferViewTest, TheStepperStopsAtThePlansMaximumOnceKnown) {
    open();
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 2; });
    EXPECT_EQ(text("NewTransferView.expiryLabel"), "Expire dans 2 jours");
    // The first press takes 2 to 1; the other two meet a disabled button and change nothing.
    for (int press = 0; press < 3; ++press) click("NewTransferView.expiryDecrement");
    EXPECT_EQ(view->draft.get().expireDays, 1);
    EXPECT_EQ(text("NewTransferView.expiryLabel"), "Expire dans 1 jour");
    EXPECT_FALSE(child<QAbstractButton>("NewTransferView.expiryDecrement")->isEnabled());

    ASSERT_TRUE(processEventsUntil([&] { return view->limits.get().has_value(); }));
    EXPECT_EQ(view->expiryUpperBound(), 10);
    // One step below the plan's bound again: 9 becomes 10, and the two remaining presses have no
    // effect.
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 9; });
    for (int press = 0; press < 3; ++press) click("NewTransferView.expiryIncrement");
    EXPECT_EQ(view->draft.get().expireDays, 10);
    EXPECT_FALSE(child<QAbstractButton>("NewTransferView.expiryIncrement")->isEnabled());
}

TEST_F(NewTransferViewTest, ADraftAboveTheArrivingMaximumKeepsItsValue) {
    failAccountReads(1);
    open();
    waitForAccountReads(1);
    // 25 is allowed at this point because the failed read leaves the bound at 30.
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 25; });
    view->hide();
    view->show();  // the second appearance reads the limits
    ASSERT_TRUE(processEventsUntil([&] { return view->limits.get().has_value(); }));
    // Limits that arrive later must not silently change what the user chose; the value is only
    // corrected by a stepper press or refused on submit.
    EXPECT_EQ(view->draft.get().expireDays, 25);
    EXPECT_EQ(text("NewTransferView.expiryLabel"), "Expire dans 25 jours");
    click("NewTransferView.expiryDecrement");
    // The step is limited to the range after it is taken: 25 - 1 gives 24, which is cut to the
    // plan's 10.
    EXPECT_EQ(view->draft.get().expireDays, 10);
}

TEST_F(NewTransferViewTest, APlanBelowOneDayLeavesTheStepperAtOne) {
    // Created without being shown, so the limits assigned by hand are used instead of those from
    // an account read.
    view = std::make_unique<NewTransferView>(harness.app());
    view->limits = AccountLimits{AccountLimits::noLimit, 0, AccountLimits::noLimit};
    // A limit of 0 days is raised to 1, the lowest value of the stepper. The range then holds a
    // single value, so neither button has anywhere to go.
    EXPECT_EQ(view->expiryUpperBound(), 1);
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 1; });
    EXPECT_FALSE(child<QAbstractButton>("NewTransferView.expiryIncrement")->isEnabled());
    EXPECT_FALSE(child<QAbstractButton>("NewTransferView.expiryDecrement")->isEnabled());
}

// One way of using the password field. An absent sent value means the request must not contain the
// password key at all, which is stricter than an empty string.
struct PasswordCase {
    const char* name;
    bool toggleOn;
    const char* typed;
    bool toggleOffAfterTyping;
    std::optional<std::string> sent;
};

class NewTransferViewPassword : public NewTransferViewTest, public testing::WithParamInterface<PasswordCase> {};

TEST_P(NewTransferViewPassword, OnlyAToggledNonEmptyPasswordIsSent) {
    const auto& param = GetParam();
    composer().add({harness.file("a.txt", 10)});
    openWithLimits();
    if (param.toggleOn) {
        click("NewTransferView.passwordToggle");
        auto* field = child<QLineEdit>("NewTransferView.passwordField");
        // Types a first password in every toggled case, then selects it so that the next keys
        // replace it. For an empty typed value no key is sent, so Backspace deletes the selection
        // and the field is emptied after having had content.
        QTest::keyClicks(field, "secret");
        field->selectAll();
        QTest::keyClicks(field, param.typed);
        if (!*param.typed) QTest::keyClick(field, Qt::Key_Backspace);
        if (param.toggleOffAfterTyping) click("NewTransferView.passwordToggle");
    }
    submitAndWaitForPhase(isSending);
    auto body = creationBody();
    // The default "" makes a missing key show up as a failed comparison instead of an exception.
    if (param.sent) EXPECT_EQ(body.value("password", ""), *param.sent);
    else EXPECT_FALSE(body.contains("password")) << body.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, NewTransferViewPassword,
                         testing::Values(PasswordCase{"ToggleOff", false, "", false, std::nullopt},
                                         PasswordCase{"TypedThenToggledOff", true, "motdepasse", true, std::nullopt},
                                         PasswordCase{"TypedAndOn", true, "motdepasse", false, "motdepasse"},
                                         PasswordCase{"EmptiedField", true, "", false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewTransferViewTest, TurningThePasswordToggleOnAgainShowsTheTypedText) {
    open();
    click("NewTransferView.passwordToggle");
    QTest::keyClicks(child<QLineEdit>("NewTransferView.passwordField"), "abc");
    click("NewTransferView.passwordToggle");
    EXPECT_FALSE(isShown("NewTransferView.passwordField"));
    click("NewTransferView.passwordToggle");
    EXPECT_EQ(child<QLineEdit>("NewTransferView.passwordField")->text(), "abc");
    // Switching the toggle off only hides the field and keeps the password out of the request; the
    // draft still holds the text.
    EXPECT_EQ(view->draft.get().password, std::optional<std::string>("abc"));
}

// MARK: Validation

struct ValidationCase {
    const char* name;
    std::vector<std::int64_t> sizes;
    std::int64_t days;
    QString message;  // empty: the check passes
};

class NewTransferViewValidation : public NewTransferViewTest, public testing::WithParamInterface<ValidationCase> {};

TEST_P(NewTransferViewValidation, TheFirstFailureInOrderIsShown) {
    const auto& param = GetParam();
    std::vector<TransferFileEntry> files;
    for (std::size_t index = 0; index < param.sizes.size(); ++index)
        files.push_back(harness.file("f" + std::to_string(index), param.sizes[index]));
    composer().add(files);
    // The limits must be present, because the checks below follow the press without serving any
    // events.
    openWithLimits();
    view->draft.mutate([&](TransferDraft& draft) { draft.expireDays = param.days; });

    // Called directly and not through the button, which is disabled in the case without files and
    // would swallow the press.
    view->transferTapped();

    if (param.message.isEmpty()) {
        EXPECT_TRUE(view->phase.get().is<Phase::Sending>());
        EXPECT_FALSE(isShown("NewTransferView.validationMessageView"));
        return;
    }
    EXPECT_TRUE(view->phase.get().is<Phase::Editing>());
    EXPECT_TRUE(isShown("NewTransferView.validationMessageView"));
    EXPECT_EQ(text("NewTransferView.validationMessage"), param.message);
    // A refused draft must not leave an upload behind in the store.
    EXPECT_TRUE(store().activeUploads.get().empty());
    click("NewTransferView.offersButton");
    EXPECT_EQ(harness.opener->opened(), std::vector<std::string>{"https://" TARVOLIN_SERVICE_HOST "/offres"});
}

// Against 2 files, 2048 bytes and 10 days: 1024 + 1025 is 2049, one byte too many, while 1024 +
// 1024 with 10 days sits on every limit and passes. The mixed cases fix the order of the checks:
// three files of 2000 bytes for 40 days break all three limits and report the file count; one file
// of 4000 bytes for 40 days reports the size.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewTransferViewValidation,
    testing::Values(
        ValidationCase{"NoFiles", {}, 7, "Ajoutez au moins un fichier."},
        ValidationCase{"TooManyFiles", {1, 1, 1}, 7, "Votre offre autorise au maximum 2 fichiers par transfert."},
        ValidationCase{
            "TooLarge", {1024, 1025}, 7, QString::fromUtf8("Votre offre autorise au maximum 2\u00A0Ko par transfert.")},
        ValidationCase{"DurationTooLong", {1}, 11, "Votre offre autorise une expiration de 10 jours au maximum."},
        ValidationCase{"FilesBeforeSizeBeforeExpiry",
                       {2000, 2000, 2000},
                       40,
                       "Votre offre autorise au maximum 2 fichiers par transfert."},
        ValidationCase{"SizeBeforeExpiry",
                       {4000},
                       40,
                       QString::fromUtf8("Votre offre autorise au maximum 2\u00A0Ko par transfert.")},
        ValidationCase{"ExactlyAtEveryLimitPasses", {1024, 1024}, 10, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewTransferViewTest, APressClearsThePreviousMessageAndSubmitsAgain) {
    composer().add({harness.file("a.txt", 1)});
    openWithLimits();
    // 11 days is one above the plan, and 10 below is exactly on it, so only this field decides
    // between refusal and sending.
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 11; });
    click("NewTransferView.transferButton");
    ASSERT_TRUE(isShown("NewTransferView.validationMessageView"));
    view->draft.mutate([](TransferDraft& draft) { draft.expireDays = 10; });
    click("NewTransferView.transferButton");
    EXPECT_FALSE(view->validationError.get().has_value());
    EXPECT_TRUE(view->phase.get().is<Phase::Sending>());
}

TEST_F(NewTransferViewTest, WithoutLimitsAndNoAccountTheTransferStartsUnchecked) {
    // Both the read on opening and the one on submit fail. The transfer must then go out anyway,
    // even though its three files exceed the plan's two; the form does not block on limits it
    // could not learn.
    failAccountReads(0);
    composer().add({harness.file("a.txt", 1), harness.file("b.txt", 1), harness.file("c.txt", 1)});
    open();
    waitForAccountReads(1);
    submitAndWaitForPhase(isSending);
    EXPECT_EQ(creationBody()["files"].size(), 3u);
}

TEST_F(NewTransferViewTest, WithoutLimitsTheSubmitReadsTheAccountForThisCheckOnly) {
    failAccountReads(1);
    composer().add({harness.file("a.txt", 1), harness.file("b.txt", 1), harness.file("c.txt", 1)});
    open();
    waitForAccountReads(1);
    click("NewTransferView.transferButton");
    ASSERT_TRUE(processEventsUntil([&] { return view->validationError.get().has_value(); }));
    EXPECT_EQ(text("NewTransferView.validationMessage"), "Votre offre autorise au maximum 2 fichiers par transfert.");
    // The limits read on submit are used for that one decision and not stored, so the stepper
    // keeps its fallback bound after the refusal.
    EXPECT_FALSE(view->limits.get().has_value());
    EXPECT_EQ(view->expiryUpperBound(), 30);
}

TEST_F(NewTransferViewTest, ADoubleClickWhileTheAccountIsReadStartsOneTransfer) {
    failAccountReads(1);
    composer().add({harness.file("a.txt", 10)});
    open();
    waitForAccountReads(1);
    auto* button = child<QPushButton>("NewTransferView.transferButton");
    // The limits are absent, so the first press starts an account read and the phase is still
    // Editing while the other presses arrive. They must be ignored on that ground alone.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseDClick(button, Qt::LeftButton);
    button->click();
    ASSERT_TRUE(processEventsUntil([&] { return view->phase.get().is<Phase::Sending>(); }));
    ASSERT_TRUE(processEventsUntil([&] { return harness.service().transfers().size() == 1; }));
    EXPECT_EQ(store().activeUploads.get().size(), 1u);
    // One read from opening and one from the first press. A third would mean that another press
    // had started its own submission.
    EXPECT_EQ(harness.service().server().requestsTo("GET", "/api/v1/me").size(), 2u);
}

// What the user changes while the account is read is what is checked and sent.
TEST_F(NewTransferViewTest, TheDraftAsItStandsWhenTheAccountReadEndsIsCheckedAndSent) {
    // Pairs an edit made during the account read with its expected outcome: either a number of
    // files sent or a message.
    struct Case {
        const char* name;
        std::function<void(NewTransferView&)> change;
        std::size_t sentFiles;  // 0: nothing is sent
        std::optional<QString> message;
    };
    // In the first case a.txt plus the added b.txt give 2 files, just within the plan, so both are
    // sent. In the second, 11 days exceed the plan's 10 and nothing leaves.
    const Case cases[] = {
        {"AFileAdded", [&](NewTransferView& form) { form.appendFiles({harness.file("b.txt", 1)}); }, 2, std::nullopt},
        {"AnExpiryAboveThePlan",
         [](NewTransferView& form) { form.draft.mutate([](TransferDraft& draft) { draft.expireDays = 11; }); }, 0,
         "Votre offre autorise une expiration de 10 jours au maximum."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness is kept between the cases, so only the form is new. Dropping it first also
        // means the composer holds the next file until the new form opens.
        view.reset();
        failAccountReads(1);
        composer().add({harness.file("a.txt", 1)});
        // Taken before opening, since the server still counts the reads of the previous case.
        std::size_t reads = harness.service().server().requestsTo("GET", "/api/v1/me").size();
        open();
        waitForAccountReads(reads + 1);
        std::size_t transfersBefore = harness.service().transfers().size();
        // With no limits known this only starts the account read, leaving a gap in which the draft
        // can still change.
        click("NewTransferView.transferButton");
        c.change(*view);  // the answer reaches the form only once the test serves the queue
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->phase.get().is<Phase::Sending>() || view->validationError.get().has_value(); }));
        if (c.message) {
            EXPECT_EQ(text("NewTransferView.validationMessage"), *c.message);
            EXPECT_EQ(harness.service().transfers().size(), transfersBefore);
        } else {
            // The earlier transfer count doubles as the index of the one just created, as indexes
            // start at 0.
            EXPECT_EQ(creationBody(transfersBefore)["files"].size(), c.sentFiles);
        }
    }
}

// MARK: Sending and result

struct ResultCase {
    const char* name;
    TransferMode mode;
    std::vector<std::string> recipients;
    bool emailConfirmation;
};

class NewTransferViewResult : public NewTransferViewTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(NewTransferViewResult, TheResultScreenFollowsTheDraft) {
    const auto& param = GetParam();
    composer().add({harness.file("a.txt", 100)});
    openWithLimits();
    view->draft.mutate([&](TransferDraft& draft) {
        draft.mode = param.mode;
        draft.recipients = param.recipients;
    });
    submitAndWaitForPhase(isDone);

    auto body = creationBody();
    // The request and the screen must agree: a confirmation of sent emails makes sense only if the
    // recipients were part of the request.
    EXPECT_EQ(body.contains("recipients"), param.emailConfirmation) << body.dump();
    EXPECT_FALSE(isShown("NewTransferView.editingView"));
    EXPECT_TRUE(isShown("NewTransferView.doneView"));
    EXPECT_EQ(isShown("NewTransferView.emailConfirmation"), param.emailConfirmation);
    EXPECT_EQ(isShown("NewTransferView.shareLink"), !param.emailConfirmation);
    EXPECT_EQ(isShown("NewTransferView.copyLinkButton"), !param.emailConfirmation);
    if (!param.emailConfirmation) {
        std::string url = view->phase.get().as<Phase::Done>()->url;
        EXPECT_EQ(text("NewTransferView.shareLink").toStdString(), url);
        EXPECT_EQ(url, harness.service().transfers().front().url);
    }
}

// The last two cases separate the two conditions. Email mode without recipients and recipients
// left over in link mode both end with the share link, and the leftover address is not sent.
INSTANTIATE_TEST_SUITE_P(Cases, NewTransferViewResult,
                         testing::Values(ResultCase{"Link", TransferMode::link, {}, false},
                                         ResultCase{
                                             "EmailWithRecipients", TransferMode::email, {"a@b.fr", "c@d.fr"}, true},
                                         ResultCase{"EmailWithoutRecipients", TransferMode::email, {}, false},
                                         ResultCase{"RecipientsThenBackToLink", TransferMode::link, {"a@b.fr"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewTransferViewTest, CopyAndOpenTheLinkFromTheResultScreen) {
    composer().add({harness.file("a.txt", 100)});
    openWithLimits();
    submitAndWaitForPhase(isDone);
    std::string url = view->phase.get().as<Phase::Done>()->url;

    // Pressed twice to show that the button keeps working and replaces the pasteboard each time,
    // hence the clear count of 2.
    click("NewTransferView.copyLinkButton");
    click("NewTransferView.copyLinkButton");
    EXPECT_EQ(harness.pasteboard->string(), std::optional(url));
    EXPECT_EQ(harness.pasteboard->clearCount(), 2u);
    EXPECT_TRUE(isShown("NewTransferView.doneView"));
    EXPECT_TRUE(harness.notifications->requests().empty());

    click("NewTransferView.openLinkButton");
    // The fake service's links are plain http on loopback: never handed to the browser.
    EXPECT_TRUE(harness.opener->opened().empty());

    click("NewTransferView.doneButton");
    EXPECT_FALSE(view->isVisible());
}

TEST_F(NewTransferViewTest, OnlyHttpsShareLinksAreOpened) {
    open();
    // Only the first link is https with a host and without user information. The others differ by
    // scheme, by a missing host, by a user part, or are no address at all, and must be dropped
    // without reaching the opener.
    for (const char* link :
         {"https://partage.exemple.fr/t/abc", "http://partage.exemple.fr/t/abc", "javascript:alert(1)",
          "file:///etc/passwd", "https://", "https://user@h.fr/x", "", "pas une adresse"})
        view->openLink(link);
    EXPECT_EQ(harness.opener->opened(), std::vector<std::string>{"https://partage.exemple.fr/t/abc"});
}

TEST_F(NewTransferViewTest, AFailedUploadStaysOnTheSendingScreen) {
    // The fault is permanent, so a repeated attempt could not turn the failure into a success
    // during the test.
    harness.service().server().addFault("POST", std::string(testsupport::FakeService::apiPath) + "/transfers",
                                        testsupport::Fault::status(400, R"({"error":"Fichier refusé"})").always());
    composer().add({harness.file("a.txt", 100)});
    openWithLimits();
    submitAndWaitForPhase(isSending);
    // The failure is awaited in the store because the phase does not report it; the form stays in
    // Sending and shows the upload's row.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& uploads = store().activeUploads.get();
        return !uploads.empty() && uploads.front().state.is<TransferUploadState::Failed>();
    }));
    // Gives the form a chance to react to the failure, so the next check shows that it stays put
    // and not merely that it has not caught up.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->phase.get().is<Phase::Sending>());
    EXPECT_TRUE(isShown("NewTransferView.sendingView"));
    EXPECT_TRUE(isShown("NewTransferView.uploadRow"));
    EXPECT_EQ(text("NewTransferView.sendingTitle"), QString::fromUtf8("Envoi en cours\u2026"));
    click("NewTransferView.closeButton");
    EXPECT_FALSE(view->isVisible());
}

TEST_F(NewTransferViewTest, ClosingDuringTheUploadLetsItComplete) {
    composer().add({harness.file("a.txt", 100)});
    openWithLimits();
    submitAndWaitForPhase(isSending);
    click("NewTransferView.closeButton");
    // The form is hidden by now; the upload belongs to the store and goes on without it.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& uploads = store().activeUploads.get();
        return !uploads.empty() && uploads.front().state.is<TransferUploadState::Completed>();
    }));
    auto sent = harness.service().transfers().front();
    // Compares the bytes that arrived with the file's 100, since a completed state alone would not
    // prove that the content was sent in full.
    EXPECT_EQ(harness.service().receivedSize(sent.id, sent.files.front().id), 100);
}

TEST_F(NewTransferViewTest, AnnulerClosesWithoutSending) {
    composer().add({harness.file("a.txt", 1)});
    open();
    click("NewTransferView.cancelButton");
    EXPECT_FALSE(view->isVisible());
    // Cancelling closes the form before any submission, so the store must have nothing to upload.
    EXPECT_TRUE(store().activeUploads.get().empty());
}

}  // namespace
}  // namespace tarvolin
