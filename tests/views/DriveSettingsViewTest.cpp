/*
 * Checks the drive settings form against the state objects of a running test application: drive
 * status, login item, update check and file-manager entry. The fixture builds the application on a
 * temporary folder, points the data folder there and shows one form for each test. Tests then
 * write a status straight into the application or click a control, and read the result back
 * through child widgets found by object name. Table-driven suites cover each status of the first
 * three sections. Several tests also need a hide and show, or an activation signal, before the
 * form reads outside state again.
 */
#include "Tarvolin/App/DesktopIntegration.h"
#include "Tarvolin/App/DriveManager.h"
#include "Tarvolin/App/FileManagerEntry.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/App/UpdateChecker.h"
#include "Tarvolin/Views/DriveSettingsView.h"
#include "Tarvolin/Widgets/SymbolLabel.h"
#include "tests/views/NewTransferTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin {
namespace {

using viewstests::NewTransferTestApp;
using viewstests::processEventsUntil;
using DriveStatus = DriveManager::Status;
using UpdateState = UpdateChecker::State;
using LoginStatus = LaunchAtLogin::Status;

// The user's data folder, where the file-manager entry goes, in a temporary folder.
class DataHome {
public:
    // The earlier value has to be copied before setenv() replaces it, because the pointer from
    // getenv() may not outlive the change.
    explicit DataHome(const std::filesystem::path& folder) {
        if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    // A variable that was not set before is removed rather than set to an empty string, so the
    // next test finds the environment as it was.
    ~DataHome() {
        if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }

private:
    // Empty when the variable did not exist. A variable that existed with an empty value is held
    // as an empty string and is put back as such.
    std::optional<std::string> saved_;
};

// Gives each test its own application, data folder and visible form. The helpers look widgets up
// by object name, so renaming a widget in the form means changing the names here too.
class DriveSettingsViewTest : public testing::Test {
protected:
    // The form is created in the body, after all members are built, so the data folder is already
    // redirected when the form is first shown and reads the entry.
    DriveSettingsViewTest() {
        view = std::make_unique<DriveSettingsView>(harness.app());
        view->show();
    }
    // The form holds on to the application it was given, so it goes first, while the harness still
    // exists.
    ~DriveSettingsViewTest() override { view.reset(); }

    // Builds a new object on each call. What one call installs is seen by the next only through
    // the files left in the data folder.
    FileManagerEntry entry() const {
        return FileManagerEntry(DesktopIntegration::defaultDataFolder(), harness.folder() / "data", "/bin/true");
    }
    // What the application announces when the user comes back to it.
    static void becomeActive() { Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive); }

    // Searches all descendants and gives null when no child has both this name and this type.
    // text() and click() use the result directly, so they need a name that exists.
    template <class Widget = QWidget>
    Widget* child(const char* name) const {
        return view->findChild<Widget*>(name);
    }
    // isVisibleTo() asks whether the widget would show if the form did, so the answer does not
    // depend on the form's own window. A name without a widget counts as not shown.
    bool isShown(const char* name) const {
        auto* widget = child(name);
        return widget && widget->isVisibleTo(view.get());
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    void click(const char* name) { child<QAbstractButton>(name)->click(); }

    // These three give references into the running application, so assigning to a status here is
    // what the form itself observes.
    DriveManager& drive() { return harness.app().driveManager(); }
    UpdateChecker& updates() { return harness.app().updates(); }
    LaunchAtLogin& launchAtLogin() { return harness.app().launchAtLogin(); }

    // The member order matters: the data folder path comes from the harness, and destruction runs
    // backwards, so the environment is restored before the harness goes.
    NewTransferTestApp harness;
    DataHome dataHome{harness.folder() / "data"};
    std::unique_ptr<DriveSettingsView> view;
};

// MARK: Drive section

struct DriveCase {
    // Used as the suffix of the generated test name, so it must be unique in its table and made of
    // letters and digits.
    const char* name;
    DriveStatus status;
    const char* shown;
};

class DriveSettingsDrive : public DriveSettingsViewTest, public testing::WithParamInterface<DriveCase> {};

// Goes through all four contents for each status, which proves both that the right one is shown
// and that the other three are hidden.
TEST_P(DriveSettingsDrive, ShowsExactlyTheContentOfTheStatus) {
    // No events are processed between this assignment and the checks, so the form has to update
    // within the assignment itself.
    drive().status = GetParam().status;
    const std::vector<const char*> contents{"DriveSettingsView.driveOff", "DriveSettingsView.driveReady",
                                            "DriveSettingsView.driveNotIncluded", "DriveSettingsView.driveFailed"};
    for (const char* content : contents)
        EXPECT_EQ(isShown(content), std::string(content) == GetParam().shown) << content;
    // The desktop toggle belongs to Ready alone; it must be hidden in the other three states.
    EXPECT_EQ(isShown("DriveSettingsView.showOnDesktopToggle"), GetParam().status.is<DriveStatus::Ready>());
}

// A default DriveStatus stands for Off. The lambda turns each case's name into the test suffix,
// for example "/Ready".
INSTANTIATE_TEST_SUITE_P(Cases, DriveSettingsDrive,
                         testing::Values(DriveCase{"Off", DriveStatus{}, "DriveSettingsView.driveOff"},
                                         DriveCase{"Ready", DriveStatus{DriveStatus::Ready{}},
                                                   "DriveSettingsView.driveReady"},
                                         DriveCase{"NotIncluded", DriveStatus{DriveStatus::NotIncluded{}},
                                                   "DriveSettingsView.driveNotIncluded"},
                                         DriveCase{"Failed", DriveStatus{DriveStatus::Failed{"Erreur serveur (500)."}},
                                                   "DriveSettingsView.driveFailed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The message contains accents and a typographic apostrophe, so comparing the UTF-8 bytes also
// shows that the text is not converted or shortened on its way to the label.
TEST_F(DriveSettingsViewTest, AFailureShowsItsTextVerbatimInRedWithTheTriangle) {
    const std::string failure = "Le raccourci n’a pas pu être créé sur le Bureau.";
    drive().status = DriveStatus{DriveStatus::Failed{failure}};
    auto* label = child<SymbolLabel>("DriveSettingsView.driveFailed");
    EXPECT_EQ(label->text().toStdString(), failure);
    EXPECT_EQ(label->symbol(), "exclamationmark.triangle");
    EXPECT_EQ(label->colour(), redColor());
}

TEST_F(DriveSettingsViewTest, TheDesktopToggleReadsAndChangesTheStoredPreference) {
    // The toggle is only shown in the Ready state, so that comes first.
    drive().status = DriveStatus{DriveStatus::Ready{}};
    auto* toggle = child<QCheckBox>("DriveSettingsView.showOnDesktopToggle");
    EXPECT_TRUE(toggle->isChecked());  // the registered default
    toggle->click();
    // The optional tells a stored false from no stored value, so this also proves that the click
    // wrote the preference.
    EXPECT_EQ(harness.app().models().settings().boolean("showDriveOnDesktop"), std::optional(false));
    EXPECT_FALSE(toggle->isChecked());

    // Changes the preference without the toggle. Leaving Ready and coming back must then make the
    // toggle show the stored value again.
    harness.app().models().settings().set("showDriveOnDesktop", true);
    drive().status = DriveStatus{DriveStatus::NotIncluded{}};
    drive().status = DriveStatus{DriveStatus::Ready{}};
    EXPECT_TRUE(toggle->isChecked());
}

TEST_F(DriveSettingsViewTest, TheOffersButtonOpensThePricingPage) {
    drive().status = DriveStatus{DriveStatus::NotIncluded{}};
    click("DriveSettingsView.offersButton");
    // Comparing the whole list proves that one click opened exactly one address.
    EXPECT_EQ(harness.opener->opened(), std::vector<std::string>{"https://" TARVOLIN_SERVICE_HOST "/pricing"});
}

// MARK: Start-up section

struct LoginCase {
    const char* name;
    LoginStatus status;
    // Whether the toggle is checked. A login item that still waits for approval counts as on,
    // since the user has already asked for it.
    bool on;
};

class DriveSettingsStartup : public DriveSettingsViewTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(DriveSettingsStartup, TheToggleFollowsTheStatus) {
    launchAtLogin().status = GetParam().status;
    EXPECT_EQ(child<QCheckBox>("DriveSettingsView.launchAtLoginToggle")->isChecked(), GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveSettingsStartup,
                         testing::Values(LoginCase{"NotRegistered", LoginStatus::notRegistered, false},
                                         LoginCase{"Enabled", LoginStatus::enabled, true},
                                         LoginCase{"RequiresApproval", LoginStatus::requiresApproval, true},
                                         LoginCase{"NotFound", LoginStatus::notFound, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one full round trip from off to on to off. The click must change the service's status,
// and the toggle must follow that status.
TEST_F(DriveSettingsViewTest, TheToggleTurnsTheLoginItemOnAndOff) {
    auto* toggle = child<QCheckBox>("DriveSettingsView.launchAtLoginToggle");
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(launchAtLogin().status.get(), LoginStatus::enabled);
    EXPECT_TRUE(std::filesystem::exists(harness.folder() / "autostart" / "fr.varnell.Tarvolin.desktop"));
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(launchAtLogin().status.get(), LoginStatus::notRegistered);
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(DriveSettingsViewTest, ShowingTheFormReadsTheLoginItemAgain) {
    // Creates the real login item first; the next line then falsifies only the status held in
    // memory, so the two disagree until something reads the item again.
    launchAtLogin().setEnabled(true);
    launchAtLogin().status = LoginStatus::notRegistered;  // as if changed outside
    // Hiding alone must not read the item, hence the check in between; it is the following show()
    // that corrects the status.
    view->hide();
    EXPECT_EQ(launchAtLogin().status.get(), LoginStatus::notRegistered);
    view->show();
    EXPECT_EQ(launchAtLogin().status.get(), LoginStatus::enabled);
    EXPECT_TRUE(child<QCheckBox>("DriveSettingsView.launchAtLoginToggle")->isChecked());
}

// MARK: Updates section

struct UpdateCase {
    const char* name;
    UpdateState state;
    // Object names of the rows expected to be visible; rows left out must be hidden. Empty for the
    // idle state.
    std::vector<const char*> shown;
    bool checkEnabled;
};

class DriveSettingsUpdates : public DriveSettingsViewTest, public testing::WithParamInterface<UpdateCase> {};

// Compares every row with the case's list, then checks what holds in all states: the installed
// version and a visible check button, enabled or not.
TEST_P(DriveSettingsUpdates, ShowsTheRowOfTheState) {
    updates().state = GetParam().state;
    const std::vector<const char*> rows{"DriveSettingsView.checkingIndicator", "DriveSettingsView.upToDate",
                                        "DriveSettingsView.unavailable", "DriveSettingsView.availableUpdate",
                                        "DriveSettingsView.notes"};
    for (const char* row : rows) {
        bool expected = std::find_if(GetParam().shown.begin(), GetParam().shown.end(), [&](const char* shown) {
                            // Compares the text, since two equal literals need not share one
                            // address.
                            return std::string(shown) == row;
                        }) != GetParam().shown.end();
        EXPECT_EQ(isShown(row), expected) << row;
    }
    EXPECT_EQ(text("DriveSettingsView.installedVersion"), "1.0");
    EXPECT_TRUE(isShown("DriveSettingsView.checkButton"));
    EXPECT_EQ(child<QPushButton>("DriveSettingsView.checkButton")->isEnabled(), GetParam().checkEnabled);
}

// The two updates differ only in their notes: without them the notes row must hide while the row
// of the available version stays.
const UpdateState withNotes{UpdateState::Available{"2.1", "https://" TARVOLIN_SERVICE_HOST "/v/2.1", "Plus rapide."}};
const UpdateState withoutNotes{UpdateState::Available{"2.1", "https://" TARVOLIN_SERVICE_HOST "/v/2.1", std::nullopt}};

// Only Checking disables the button, so that a second check cannot be started from it while one is
// running.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveSettingsUpdates,
    testing::Values(
        UpdateCase{"Idle", UpdateState{}, {}, true},
        UpdateCase{"Checking", UpdateState{UpdateState::Checking{}}, {"DriveSettingsView.checkingIndicator"}, false},
        UpdateCase{"UpToDate", UpdateState{UpdateState::UpToDate{}}, {"DriveSettingsView.upToDate"}, true},
        UpdateCase{"Unavailable", UpdateState{UpdateState::Unavailable{}}, {"DriveSettingsView.unavailable"}, true},
        UpdateCase{
            "AvailableWithNotes", withNotes, {"DriveSettingsView.availableUpdate", "DriveSettingsView.notes"}, true},
        UpdateCase{"AvailableWithoutNotes", withoutNotes, {"DriveSettingsView.availableUpdate"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The version is placed in the French sentence, and the button opens the link carried by the
// update itself rather than a fixed page.
TEST_F(DriveSettingsViewTest, AnAvailableUpdateNamesItsVersionAndOpensItsLink) {
    updates().state = withNotes;
    EXPECT_EQ(text("DriveSettingsView.availableVersion"), "La version 2.1 est disponible.");
    EXPECT_EQ(text("DriveSettingsView.notes"), "Plus rapide.");
    click("DriveSettingsView.downloadButton");
    EXPECT_EQ(harness.opener->opened(), std::vector<std::string>{"https://" TARVOLIN_SERVICE_HOST "/v/2.1"});
}

// Runs a real check against the test server, unlike the table above, which assigns the state.
TEST_F(DriveSettingsViewTest, CheckingDisablesTheButtonUntilTheResult) {
    auto& server = harness.service().server();
    server.handle("GET", "/application-mac/version.json", [](const testsupport::ServedRequest&) {
        // The served version equals the installed 1.0, so the check ends in UpToDate.
        return testsupport::Reply::json(200, R"({"version":"1.0"})");
    });
    // Holds the answer back for 300 ms, which leaves time to observe the Checking state before the
    // result replaces it.
    server.addFault("GET", std::string("/application-mac/version.json"),
                    testsupport::Fault::delay(std::chrono::milliseconds(300)));
    auto* check = child<QPushButton>("DriveSettingsView.checkButton");
    check->click();
    ASSERT_TRUE(processEventsUntil([&] { return updates().state.get().is<UpdateState::Checking>(); }));
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(isShown("DriveSettingsView.checkingIndicator"));
    ASSERT_TRUE(processEventsUntil([&] { return updates().state.get().is<UpdateState::UpToDate>(); }));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(isShown("DriveSettingsView.checkingIndicator"));
    EXPECT_TRUE(isShown("DriveSettingsView.upToDate"));
}

// MARK: File-manager menu section

TEST_F(DriveSettingsViewTest, WithoutTheEntryTheButtonInstallsIt) {
    // The data folder is new for each test, so no entry exists at first and the hint is shown
    // instead of the confirmation.
    EXPECT_FALSE(view->finderExtensionEnabled.get());
    EXPECT_FALSE(isShown("DriveSettingsView.finderExtensionEnabled"));
    EXPECT_TRUE(isShown("DriveSettingsView.finderExtensionHint"));
    click("DriveSettingsView.extensionsButton");
    EXPECT_TRUE(entry().isInstalled());
    EXPECT_TRUE(isShown("DriveSettingsView.finderExtensionEnabled"));
    EXPECT_FALSE(isShown("DriveSettingsView.finderExtensionHint"));
    EXPECT_EQ(child<SymbolLabel>("DriveSettingsView.finderExtensionEnabled")->colour(), greenColor());
}

TEST_F(DriveSettingsViewTest, TheEntryIsReadAgainWhenTheApplicationBecomesActive) {
    // Installs the entry without going through the form, which therefore knows nothing of it until
    // it reads again.
    entry().install();
    EXPECT_FALSE(view->finderExtensionEnabled.get());  // read when shown, not since
    becomeActive();
    EXPECT_TRUE(view->finderExtensionEnabled.get());
    // Removing one of the entry's files is enough for it to count as not installed.
    std::filesystem::remove(entry().files().front());
    becomeActive();
    EXPECT_FALSE(view->finderExtensionEnabled.get());
    EXPECT_TRUE(isShown("DriveSettingsView.extensionsButton"));
}

// Hiding and showing the form is a second way to read the entry again, without the activation
// signal.
TEST_F(DriveSettingsViewTest, ShowingTheFormReadsTheEntry) {
    entry().install();
    view->hide();
    view->show();
    EXPECT_TRUE(view->finderExtensionEnabled.get());
}

TEST_F(DriveSettingsViewTest, AHiddenFormIsNotRefreshedOnActivation) {
    // The form must be hidden before the entry is installed: it keeps the false it read when first
    // shown, so a refresh on activation would be visible as true.
    view->hide();
    entry().install();
    becomeActive();
    EXPECT_FALSE(view->finderExtensionEnabled.get());
}

}  // namespace
}  // namespace tarvolin
