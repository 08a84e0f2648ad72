// The Drive domain manager on the fake service: its states, the working-set
// signal, the refused-key notice and a sign-out during a set-up.

#include "AccountFixture.h"
#include "Contract/TarvolinContract.h"
#include "Platform/Log/Log.h"
#include "tests/support/Gate.h"

#include <thread>

namespace accounttests {

using testsupport::Gate;

namespace {

using namespace std::chrono_literals;
using tarvolin::DriveManager;
namespace status = platform::keyring::status;

// The manager's own check of the key goes to this path, so a fault or handler set on it decides
// how a set-up or a later probe ends.
const std::string probePath = "/api/v1/drive/items";
// The fake signaller records a signal as the domain, a bar and the container, so this is what one
// round of the loop leaves behind.
const std::string workingSet = "drive|" + std::string(platform::fileprovider::workingSetContainerItemIdentifier);

class DriveManagerTest : public AccountFixture {
protected:
    // Signed in with a key the service knows, as a restore leaves it.
    void signIn(const std::string& key = "key", bool driveIncluded = true) {
        addAccount(key, driveIncluded);
        storeSharedKey(key);
        api->setAPIKey(key);
        // The state is written directly, on the main queue and without running a restore; each
        // test then starts the set-up itself with refresh.
        mainQueue.runSync([&] { auth->state = State{State::SignedIn{{"lea@example.fr", "pro", std::nullopt}}}; });
    }
    std::size_t signalCount() { return signaller.signals().size(); }
    bool loopRunning() {
        bool running = false;
        // A null pollTask means that no loop is going. runSync returns only after the block has
        // run, so the local can be captured by reference.
        mainQueue.runSync([&] { running = drive->pollTask.get() != nullptr; });
        return running;
    }
    // is_symlink looks at the link itself, so it is true even when the folder the link points to
    // is missing.
    bool shortcutPlaced() { return std::filesystem::is_symlink(desktop / "orvessa"); }
};

TEST_F(DriveManagerTest, ASetUpReachesReadyRegistersPlacesTheShortcutAndSignalsEvery30Seconds) {
    signIn();
    platform::log::CapturingSink logs;
    drive->refresh();
    EXPECT_EQ(driveStatus(), Status{Status::Ready{}});
    EXPECT_TRUE(driveRegistered());
    EXPECT_TRUE(logs.contains("App keychain check: 0"));
    // A key that can be read from the shared item is left as it is; writing it again would show
    // here as a second add.
    EXPECT_EQ(keyring.calls(platform::keyring::InMemoryKeyring::Operation::add), 1);  // only the fixture's own
    EXPECT_TRUE(shortcutPlaced());
    EXPECT_EQ(std::filesystem::read_symlink(desktop / "orvessa"), *domains.userVisibleRoot("drive"));
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), true);
    EXPECT_TRUE(logs.contains("Desktop shortcut present: true"));

    // The total counts every sleep asked for, so 30 s means the loop has begun its first sleep.
    // Advancing the clock before that would start the 30 s late and shift all the counts below.
    ASSERT_TRUE(waitForSleepTotal(30s));
    clock.advance(29s);
    EXPECT_EQ(signalCount(), 0u);
    // The 30th second ends the sleep: the loop signals, then asks for another 30 s, which brings
    // the total to 60 s. Waiting for that total ensures the signal has been sent before it is
    // read.
    clock.advance(1s);
    ASSERT_TRUE(waitForSleepTotal(60s));
    EXPECT_EQ(signaller.signals(), std::vector<std::string>{workingSet});
    clock.advance(30s);
    ASSERT_TRUE(waitForSleepTotal(90s));
    EXPECT_EQ(signalCount(), 2u);
}

TEST_F(DriveManagerTest, APlanWithoutTheDriveRemovesTheDomainAndLeavesTheShortcut) {
    signIn("key", false);
    // The domain is registered beforehand, so its absence afterwards shows that refresh removed it
    // and did not merely skip adding it.
    domains.addDomain(DriveManager::driveDomain());
    settings.set("didCreateDriveShortcut2", true);
    drive->refresh();
    EXPECT_EQ(driveStatus(), Status{Status::NotIncluded{}});
    EXPECT_FALSE(driveRegistered());
    // The flag survives here, whereas disable removes it.
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), true);
    EXPECT_FALSE(loopRunning());
}

TEST_F(DriveManagerTest, FailuresBecomeTheStatusText) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    // The number in each text is the status of the step that failed: 500 from the probe, -25300
    // for an item not found, -25308 for a keyring that refuses to be read.
    const Case cases[] = {
        {"service error", [&] { service.server().addFault("GET", probePath, testsupport::Fault::status(500)); },
         "Erreur serveur (500)."},
        {"no key in either item", [&] { keyring.remove(tarvolin::Keychain::sharedQuery("apiKey")); },
         "Clé introuvable dans le Trousseau partagé (code -25300)."},
        {"keyring refuses reads",
         [&] { keyring.script(platform::keyring::InMemoryKeyring::Operation::copy, status::interactionNotAllowed); },
         "Clé introuvable dans le Trousseau partagé (code -25308)."},
    };
    for (const auto& [name, arrange, text] : cases) {
        keyring.clearScripts();
        // signIn puts back the key an earlier case removed, so arrange has to come after it or its
        // change would be undone.
        signIn();
        arrange();
        drive->refresh();
        EXPECT_EQ(driveStatus(), (Status{Status::Failed{text}})) << name;
        EXPECT_FALSE(driveRegistered()) << name;
        EXPECT_FALSE(loopRunning()) << name;
    }
}

TEST_F(DriveManagerTest, AnUnreadableSharedItemIsWrittenAgainFromTheOlderOne) {
    signIn();
    // With the shared item gone, only the older one holds the key. The set-up reads it there and
    // saves it, and saving both writes the shared item and removes the older one.
    keyring.remove(tarvolin::Keychain::sharedQuery("apiKey"));
    storeLegacyKey("key");
    drive->refresh();
    EXPECT_EQ(driveStatus(), Status{Status::Ready{}});
    EXPECT_EQ(sharedItem(), "key");
    EXPECT_EQ(legacyItem(), std::nullopt);
}

TEST_F(DriveManagerTest, ASecondSetUpAddsNothingTwiceAndRestartsTheLoop) {
    signIn();
    drive->refresh();
    // The second refresh has to find the first loop asleep, which a total of 30 s proves.
    ASSERT_TRUE(waitForSleepTotal(30s));
    drive->refresh();
    EXPECT_EQ(domains.domains().size(), 1u);
    EXPECT_EQ(notifications.observerCount(contract::driveUnauthorizedNotification), 1u);
    // The first loop, cancelled in its sleep, sends one last signal; the new one sleeps 30 s anew.
    ASSERT_TRUE(testsupport::waitFor([&] { return signalCount() == 1 && clock.sleepers() == 1; }));
    // The cancelled loop asked for 30 s and the new one for 30 s. Had the cancelled loop slept
    // again after its last signal, the total would be 90 s.
    EXPECT_EQ(clock.totalRequestedSleep(), 60s);
}

TEST_F(DriveManagerTest, DisableTakesEverythingDownAndSignalsOnceMore) {
    signIn();
    drive->refresh();
    ASSERT_TRUE(waitForSleepTotal(30s));
    drive->disable();
    EXPECT_EQ(driveStatus(), Status{Status::Off{}});
    EXPECT_FALSE(loopRunning());
    // This is the cancelled loop's last signal. It has been sent by the time disable returns, so
    // the count is read without waiting.
    EXPECT_EQ(signalCount(), 1u);
    EXPECT_FALSE(driveRegistered());
    EXPECT_FALSE(shortcutPlaced());
    // The flag is removed, not set to false, while the preference for showing the Drive still
    // reads true.
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), std::nullopt);
    EXPECT_EQ(settings.boolean("showDriveOnDesktop"), true);
}

TEST_F(DriveManagerTest, DisableWhenNothingWasSetUpNotifiesNobody) {
    int notified = 0;
    platform::Subscription subscription;
    // Zero calls at the end show two things: subscribing does not deliver the current value, and
    // going from Off to Off is no change.
    mainQueue.runSync([&] { subscription = drive->status.subscribe([&](const Status&) { ++notified; }); });
    drive->disable();
    mainQueue.runSync([&] { subscription.reset(); });
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(driveStatus(), Status{Status::Off{}});
}

// Any process can post the notice: it only makes the manager probe the Drive,
// and only a 401 to its own probe signs out.
TEST_F(DriveManagerTest, TheRefusedKeyNoticeSignsOutOnlyAfterTheManagersOwn401) {
    const std::string notice(contract::driveUnauthorizedNotification);
    const platform::dbus::SignalSender stranger{":1.99", 4242, getuid()};
    signIn();
    EXPECT_EQ(notifications.observerCount(notice), 0u);  // not observed before the first ready
    drive->refresh();
    ASSERT_EQ(notifications.observerCount(notice), 1u);
    // The set-up has already probed once or more, so the test counts from here and expects exactly
    // one further request.
    auto probes = service.server().requestsTo("GET", probePath).size();

    notifications.deliver(notice, stranger);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return service.server().requestsTo("GET", probePath).size() == probes + 1; }));
    // An empty block on the main queue returns once its turn has come, after the blocks queued
    // before it.
    mainQueue.runSync([] {});
    EXPECT_TRUE(authState().is<State::SignedIn>());
    EXPECT_EQ(sharedItem(), "key");

    // always() keeps the 401 for every later request to this path, so the result does not depend
    // on how many probes are made.
    service.server().addFault("GET", probePath, testsupport::Fault::status(401).always());
    notifications.deliver(notice, stranger);
    ASSERT_TRUE(testsupport::waitFor([&] { return authState().is<State::SignedOut>(); }));
    // The key is already gone when the state becomes SignedOut; the Drive is taken down in its own
    // time, so that is waited for.
    EXPECT_EQ(keyring.itemCount(), 0u);
    EXPECT_TRUE(testsupport::waitFor([&] { return driveStatus() == Status{Status::Off{}} && !driveRegistered(); }));
}

TEST_F(DriveManagerTest, ASignOutDuringTheSetUpEndsWithEverythingDown) {
    signIn();
    Gate gate;
    // The reply is held at the gate, which keeps the set-up halfway: the probe has reached the
    // service but has no answer yet.
    service.server().handle("GET", probePath, [&](const testsupport::ServedRequest&) {
        gate.pass();
        return testsupport::Reply::json(200, R"({"items":[]})");
    });
    std::thread setUp([&] { drive->refresh(); });
    ASSERT_TRUE(testsupport::waitFor([&] { return gate.waiting() == 1; }));
    // The gate opens without waiting for the sign-out to get anywhere, so the two calls may meet
    // in either order and the end has to be the same.
    std::thread signOut([&] { auth->signOut(); });
    gate.open();
    setUp.join();
    signOut.join();
    // Both calls have returned, so the final state is read directly, without waiting.
    EXPECT_EQ(authState(), (State{State::SignedOut{}}));
    EXPECT_EQ(driveStatus(), Status{Status::Off{}});
    EXPECT_FALSE(driveRegistered());
    EXPECT_FALSE(loopRunning());
    EXPECT_FALSE(shortcutPlaced());
}

TEST_F(DriveManagerTest, TheShowOnDesktopOption) {
    signIn();
    drive->refresh();
    ASSERT_TRUE(shortcutPlaced());
    mainQueue.runSync([&] { drive->setShowOnDesktop(false); });
    // The option's file work runs in a task after setShowOnDesktop returns, hence the wait. Hiding
    // the link leaves the created flag true, unlike disable.
    ASSERT_TRUE(testsupport::waitFor([&] { return !shortcutPlaced(); }));
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), true);
    mainQueue.runSync([&] { drive->setShowOnDesktop(true); });
    EXPECT_TRUE(testsupport::waitFor([&] { return shortcutPlaced(); }));
}

TEST_F(DriveManagerTest, TheOptionOnWhileNotReadyStoresOnlyThePreference) {
    // No refresh has run, so the status is still Off and no domain is registered for a link to
    // point to.
    mainQueue.runSync([&] { drive->setShowOnDesktop(true); });
    drive->disable();  // waits for the option's task
    EXPECT_EQ(settings.boolean("showDriveOnDesktop"), true);
    EXPECT_FALSE(shortcutPlaced());
}

}  // namespace
}  // namespace accounttests
