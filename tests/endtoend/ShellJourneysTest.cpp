// The program's life as a user lives it, on the real program: the file
// manager's "copy link" starting Tarvolin while the keyring is slow to answer;
// a start at login and then a launch from the applications menu; Ctrl+N in
// the popover and in the settings window while the main window is closed; a
// tray that appears after the program has started. Window journeys run on an
// X server of their own (Xvfb), seen through X11, and skip without one.
#include "Platform/DBus/ApplicationService.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "tests/endtoend/EndToEndHarness.h"
#include "tests/endtoend/SlowSecretService.h"
#include "tests/endtoend/StatusNotifierWatcher.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace endtoend {
namespace {

using namespace std::chrono_literals;

constexpr const char* mainTitle = "Tarvolin";
constexpr const char* newTransferTitle = "Nouveau transfert";
constexpr const char* settingsTitle = "Réglages";
// Qt's kind of the popover's window (a tool window).
constexpr const char* popoverKind = "_NET_WM_WINDOW_TYPE_UTILITY";

bool hasSessionBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// What the tray menu's "Réglages…" does, through the program's own interface:
// the settings window, once it is shown and has the keyboard.
std::optional<DesktopClient::Window> openSettings(DesktopClient& desktop) {
    auto bus = platform::dbus::SessionBus::connect();
    platform::dbus::ApplicationClient::activateAction(*bus, applicationName, "settings");
    std::optional<DesktopClient::Window> settings;
    testsupport::waitFor(
        [&] {
            settings = desktop.shownWindow(settingsTitle);
            return settings && desktop.focusedWindow() == settings->id;
        },
        std::chrono::seconds(30));
    return settings && desktop.focusedWindow() == settings->id ? settings : std::nullopt;
}

TEST_F(EndToEnd, ACopyLinkThatStartsTheProgramWaitsForASlowKeyring) {
    if (!hasSessionBus() || !platform::keyring::SecretServiceKeyring::isAvailable())
        GTEST_SKIP() << "no session bus with a Secret Service";
    testsupport::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.owned());
    signedInEarlier();
    // Unlocking takes longer than the program takes to start and reach the batch.
    SlowSecretService keyring(2s);
    ASSERT_TRUE(keyring.owned());
    environment["SECRET_SERVICE_BUS_NAME"] = SlowSecretService::busName;
    const std::string contents = contentsOf(writeFile("rapport.pdf", 200'000, 'r'));

    Program app({"--finder-action", "copyLink", (home / "files/rapport.pdf").string()}, environment,
                home / "tarvolin.log");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            auto transfers = service.transfers();
            return !transfers.empty() && transfers.front().status == "completed";
        },
        60s))
        << contentsOf(home / "tarvolin.log");
    auto notification = notifications.waitForNotification(30s);
    ASSERT_TRUE(notification) << contentsOf(home / "tarvolin.log");
    auto transfers = service.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(notification->summary, "Lien copié");
    EXPECT_EQ(notification->body, transfers.front().url);
    ASSERT_EQ(transfers.front().files.size(), 1u);
    EXPECT_EQ(service.receivedBytes(transfers.front().id, transfers.front().files.front().id), contents);
    EXPECT_TRUE(everyAPIRequestCarriesTheKey());
    EXPECT_GT(keyring.answered(), 0) << "the key came through the slow keyring";
}

TEST_F(EndToEnd, AStartAtLoginThenALaunchFromTheMenuShowsAndRaisesTheMainWindow) {
    if (!hasSessionBus()) GTEST_SKIP() << "no session bus";
    if (!startScreen()) GTEST_SKIP() << "no X server (Xvfb)";
    ASSERT_TRUE(desktop->startTray());
    Program app({"--autostart"}, environment, home / "tarvolin.log");
    ASSERT_TRUE(testsupport::waitFor([&] { return desktop->showsADockedIcon(); }, 30s))
        << contentsOf(home / "tarvolin.log");
    EXPECT_FALSE(desktop->shownWindow(mainTitle)) << "started at login with a tray: no main window";

    // The applications menu starts Tarvolin again, with the launch's startup id.
    const std::string startupId = "launcher-1_TIME4242";
    auto launch = environment;
    launch["DESKTOP_STARTUP_ID"] = startupId;
    EXPECT_EQ(Program({}, launch, home / "relaunch.log").waitForExit(), std::optional(0))
        << contentsOf(home / "relaunch.log");
    std::optional<DesktopClient::Window> main;
    ASSERT_TRUE(testsupport::waitFor([&] { return (main = desktop->shownWindow(mainTitle)).has_value(); }, 30s))
        << contentsOf(home / "tarvolin.log");
    EXPECT_EQ(desktop->textProperty(main->id, "_NET_STARTUP_ID"), std::optional(startupId));
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            auto messages = desktop->startupMessages();
            return std::find(messages.begin(), messages.end(), "remove: ID=" + startupId) != messages.end();
        },
        10s))
        << "the launch's feedback ends";

    // Open but buried under the settings window: a new launch brings it to the front.
    auto settings = openSettings(*desktop);
    ASSERT_TRUE(settings);
    ASSERT_TRUE(desktop->isTopmostTitled(settings->id));
    EXPECT_EQ(Program({}, environment, home / "relaunch.log").waitForExit(), std::optional(0));
    EXPECT_TRUE(testsupport::waitFor([&] { return desktop->isTopmostTitled(main->id); }, 30s));
    EXPECT_FALSE(app.exitStatus().has_value()) << contentsOf(home / "tarvolin.log");
}

// Started at login under a panel that speaks the StatusNotifier protocol, once its item has registered.
class UnderAStatusNotifierPanel : public EndToEnd {
protected:
    void SetUp() override {
        if (!hasSessionBus()) GTEST_SKIP() << "no session bus";
        if (!startScreen()) GTEST_SKIP() << "no X server (Xvfb)";
        ASSERT_TRUE(panel.owned());
        app = std::make_unique<Program>(std::vector<std::string>{"--autostart"}, environment, home / "tarvolin.log");
        ASSERT_TRUE(testsupport::waitFor([&] { return !panel.items().empty(); }, 30s))
            << contentsOf(home / "tarvolin.log");
        item = panel.items().front();
    }

    StatusNotifierWatcher panel;
    StatusNotifierWatcher::Item item;
    std::unique_ptr<Program> app;
};

TEST_F(UnderAStatusNotifierPanel, TheItemOpensAndClosesThePopover) {
    for (bool shown : {true, false, true}) {
        SCOPED_TRACE(shown ? "opens" : "closes");
        ASSERT_TRUE(panel.activate(item, 1100, 10));
        EXPECT_TRUE(
            testsupport::waitFor([&] { return desktop->shownWindowOfKind(popoverKind).has_value() == shown; }, 30s))
            << contentsOf(home / "tarvolin.log");
    }
    EXPECT_FALSE(desktop->shownWindow(mainTitle)) << "started at login with a tray: no main window";
    EXPECT_FALSE(app->exitStatus().has_value()) << contentsOf(home / "tarvolin.log");
}

TEST_F(UnderAStatusNotifierPanel, CtrlNInThePopoverAndInTheSettingsWindowOpensTheNewTransferWindow) {
    // The panel's click on the item opens the popover; Ctrl+N there opens the new-transfer window.
    ASSERT_TRUE(panel.activate(item, 1100, 10));
    std::optional<DesktopClient::Window> popover;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            popover = desktop->shownWindowOfKind(popoverKind);
            return popover && desktop->focusedWindow() == popover->id;
        },
        30s))
        << contentsOf(home / "tarvolin.log");
    ASSERT_TRUE(desktop->typeChord({DesktopClient::controlKey, DesktopClient::nKey}));
    std::optional<DesktopClient::Window> newTransfer;
    ASSERT_TRUE(
        testsupport::waitFor([&] { return (newTransfer = desktop->shownWindow(newTransferTitle)).has_value(); }, 30s));
    EXPECT_TRUE(testsupport::waitFor([&] { return !desktop->shownWindowOfKind(popoverKind); }, 30s))
        << "the popover closes as it loses the keyboard";
    EXPECT_FALSE(desktop->shownWindow(mainTitle));
    desktop->closeWindow(newTransfer->id);
    ASSERT_TRUE(testsupport::waitFor([&] { return !desktop->shownWindow(newTransferTitle); }, 30s));

    // Ctrl+N in the settings window.
    ASSERT_TRUE(openSettings(*desktop));
    ASSERT_TRUE(desktop->typeChord({DesktopClient::controlKey, DesktopClient::nKey}));
    ASSERT_TRUE(
        testsupport::waitFor([&] { return (newTransfer = desktop->shownWindow(newTransferTitle)).has_value(); }, 30s));
    EXPECT_FALSE(desktop->shownWindow(mainTitle));
    EXPECT_FALSE(app->exitStatus().has_value()) << contentsOf(home / "tarvolin.log");
}

TEST_F(EndToEnd, ATrayThatAppearsAfterTheStartShowsTheIcon) {
    if (!hasSessionBus() || !platform::keyring::SecretServiceKeyring::isAvailable())
        GTEST_SKIP() << "no session bus with a Secret Service";
    if (!startScreen()) GTEST_SKIP() << "no X server (Xvfb)";
    signedInEarlier();
    Program app({"--autostart"}, environment, home / "tarvolin.log");
    // Started: the restore, which follows the tray icon's making, has read the account.
    ASSERT_TRUE(testsupport::waitFor([&] { return !service.server().requestsTo("GET", "/api/v1/me").empty(); }, 30s))
        << contentsOf(home / "tarvolin.log");
    EXPECT_TRUE(desktop->dockedIcons().empty());

    // The panel comes up and registers its tray.
    ASSERT_TRUE(desktop->startTray());
    ASSERT_TRUE(testsupport::waitFor([&] { return desktop->showsADockedIcon(); }, 30s))
        << contentsOf(home / "tarvolin.log");
    EXPECT_FALSE(desktop->shownWindow(mainTitle)) << "the tray came in time: no main window";
    EXPECT_FALSE(app.exitStatus().has_value()) << contentsOf(home / "tarvolin.log");
}

}  // namespace
}  // namespace endtoend
