// A restore that meets a keyring it cannot read: locked (its prompt accepted
// or dismissed), absent from the bus, slow, or past its time-out. Nothing is
// signed out or removed meanwhile, the Drive keeps its data and its unsent
// writes, the screen says what the keyring needs, and the restore goes on as
// soon as the keyring can be read. The table runs on the in-memory keyring;
// the last test runs the real Secret Service of the test bus, locked and then
// unlocked with its password.

#include "AccountFixture.h"
#include "Contract/TarvolinContract.h"
#include "HeldKeyring.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "tests/support/SecretServiceControl.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <thread>

namespace accounttests {
namespace {

using namespace std::chrono_literals;
using tarvolin::AuthService;
using Operation = platform::keyring::InMemoryKeyring::Operation;
using tarvolin::Keychain;
namespace status = platform::keyring::status;

constexpr const char* key = "key-of-lea";

class KeyringWaitTest : public AccountFixture {
protected:
    using Keychain = tarvolin::Keychain;

    // An earlier run signed in: the key stored, the Drive registered with its desktop link and
    // a write it could not send yet.
    void signedInEarlier() {
        addAccount(key);
        storeSharedKey(key);
        domains.addDomain(tarvolin::DriveManager::driveDomain());
        ASSERT_TRUE(tarvolin::DesktopShortcut::placeShortcut(desktop, *domains.userVisibleRoot("drive")));
        settings.set("didCreateDriveShortcut2", true);
        std::filesystem::create_directories(unsent());
        std::ofstream(unsent() / "kept.contents") << "rapport du lundi";
        std::ofstream(unsent() / "kept.json") << "{}";
    }
    std::filesystem::path unsent() { return domains.dataFolder("drive") / "Unsent"; }
    // The account service on `keychainInUse`, with a Drive manager on the same keychain.
    void useKeychain(tarvolin::Keychain& keychainInUse) {
        auth.reset();
        drive.reset();
        drive = std::make_unique<tarvolin::DriveManager>(mainQueue, *api, keychainInUse, domains, notifications,
                                                         settings, clock, shortcut);
        auth =
            std::make_unique<AuthService>(mainQueue, *api, keychainInUse, *drive, settings, clock, opener, systemInfo);
    }
    void expectNothingLost(const std::optional<std::string>& storedKey) {
        EXPECT_EQ(storedKey, std::optional<std::string>(key));
        EXPECT_TRUE(driveRegistered());
        EXPECT_TRUE(std::filesystem::is_symlink(desktop / "orvessa"));
        EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), true);
        EXPECT_TRUE(std::filesystem::exists(unsent() / "kept.contents"));
        EXPECT_TRUE(std::filesystem::exists(unsent() / "kept.json"));
    }
    bool waitingWith(Keychain::Status shown) {
        return testsupport::waitFor(
            [&] { return authState() == State{State::WaitingForKeyring{shown}} && clock.sleepers() == 1; });
    }
    void expectRestoredAndServed() {
        ASSERT_TRUE(testsupport::waitFor([&] {
            return authState() == State{State::SignedIn{{"lea@example.fr", "pro", tarvolin::DriveUsage{10, 100}}}};
        }));
        EXPECT_TRUE(testsupport::waitFor([&] { return driveStatus() == Status{Status::Ready{}}; }));
        auto reads = service.server().requestsTo("GET", "/api/v1/me");
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads.front().header("X-API-Key"), std::optional<std::string>(key));
    }
};

struct KeyringCase {
    const char* name;
    std::function<void(platform::keyring::InMemoryKeyring&)> atStart;
    std::optional<platform::keyring::Status> shown;  // what the wait says; none when the restore never waits
    std::function<void(platform::keyring::InMemoryKeyring&, AuthService&, platform::TestClock&)> becomesReadable;
    int prompts;
    bool slow = false;  // every read is held until the keyring becomes readable
};

class KeyringStateTest : public KeyringWaitTest, public ::testing::WithParamInterface<KeyringCase> {};

TEST_P(KeyringStateTest, NothingIsLostAndTheRestoreGoesOnOnceTheKeyringAnswers) {
    signedInEarlier();
    HeldKeyring held(keyring);
    Keychain heldKeychain(held);
    useKeychain(heldKeychain);
    held.adds.open();
    if (!GetParam().slow) held.reads.open();
    GetParam().atStart(keyring);

    std::jthread restoring([&] { auth->restore(); });
    if (GetParam().slow) {
        ASSERT_TRUE(testsupport::waitFor([&] { return held.reads.waiting() == 1; }));
        EXPECT_EQ(authState(), State{State::Restoring{}});
    }
    if (GetParam().shown) {
        ASSERT_TRUE(waitingWith(*GetParam().shown)) << "the screen says what the keyring needs";
    }
    if (GetParam().slow || GetParam().shown) {
        expectNothingLost(keyring.stored(Keychain::sharedQuery(contract::keyAccount)));
        EXPECT_TRUE(service.server().requests().empty()) << "nothing signed out, no account read without a key";
        EXPECT_EQ(driveStatus(), Status{Status::Off{}});
    }

    GetParam().becomesReadable(keyring, *auth, clock);
    held.reads.open();
    expectRestoredAndServed();
    expectNothingLost(keyring.stored(Keychain::sharedQuery(contract::keyAccount)));
    EXPECT_EQ(keyring.calls(Operation::unlock), GetParam().prompts);
}

void nothingMore(platform::keyring::InMemoryKeyring&, AuthService&, platform::TestClock&) {}

INSTANTIATE_TEST_SUITE_P(
    Keyrings, KeyringStateTest,
    ::testing::Values(KeyringCase{"LockedAndThePromptAccepted",
                                  [](auto& keyring) {
                                      keyring.setLocked(true);
                                      keyring.setPromptAnswer(status::success);
                                  },
                                  std::nullopt, nothingMore, 1},
                      KeyringCase{"LockedAndThePromptDismissedThenUnlockedElsewhere",
                                  [](auto& keyring) { keyring.setLocked(true); }, status::interactionNotAllowed,
                                  [](auto& keyring, AuthService&, platform::TestClock&) {
                                      keyring.setLocked(false);
                                      keyring.announceChange();
                                  },
                                  1},
                      KeyringCase{"DismissedThenUnlockAskedAgain", [](auto& keyring) { keyring.setLocked(true); },
                                  status::interactionNotAllowed,
                                  [](auto& keyring, AuthService& auth, platform::TestClock&) {
                                      keyring.setPromptAnswer(status::success);
                                      auth.retryKeyring();
                                  },
                                  2},
                      KeyringCase{"AbsentThenOnTheBus",
                                  [](auto& keyring) {
                                      keyring.script(Operation::copy, status::notAvailable);
                                      keyring.script(Operation::unlock, status::notAvailable);
                                  },
                                  status::notAvailable,
                                  [](auto& keyring, AuthService&, platform::TestClock&) {
                                      keyring.clearScripts();
                                      keyring.announceChange();
                                  },
                                  0},
                      KeyringCase{"PastItsTimeOutThenAnsweringWithoutAWord",
                                  [](auto& keyring) { keyring.script(Operation::copy, status::notAvailable); },
                                  status::notAvailable,
                                  [](auto& keyring, AuthService&, platform::TestClock& clock) {
                                      keyring.clearScripts();
                                      clock.advance(tarvolin::KeyringWait::retryPeriod);
                                  },
                                  0},
                      KeyringCase{"SlowToAnswer", [](auto&) {}, std::nullopt, nothingMore, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A keyring that says there is no key is the one case that signs out: the Drive goes with it.
// A locked one cannot say so (a locked collection may hide its items): it is waited for first.
TEST_F(KeyringWaitTest, OnlyAKeyringSayingThereIsNoKeySignsOutAndTakesTheDriveDown) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "open");
        signedInEarlier();
        keyring.remove(Keychain::sharedQuery(contract::keyAccount));
        keyring.setLocked(locked);
        useKeychain(keychain);
        auth->restore();
        if (locked) {
            ASSERT_TRUE(waitingWith(status::interactionNotAllowed));
            EXPECT_TRUE(driveRegistered());
            EXPECT_TRUE(std::filesystem::exists(unsent()));
            keyring.setLocked(false);
            keyring.announceChange();
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return authState() == State{State::SignedOut{}}; }));
        EXPECT_TRUE(testsupport::waitFor([&] { return !driveRegistered(); }));
        EXPECT_FALSE(std::filesystem::exists(unsent()));
        EXPECT_TRUE(service.server().requests().empty());
    }
}

// The real Secret Service of the test bus: its collection locked before the start, the prompt
// dismissed (no display to show it), then unlocked as a login would, with its password.
TEST_F(KeyringWaitTest, TheSecretServiceLockedThenUnlockedByItsUser) {
    if (!testsupport::SecretServiceControl::available())
        GTEST_SKIP() << "no Secret Service of the test bus (run under tests/account/with-secret-service.sh)";
    platform::keyring::SecretServiceKeyring secrets{std::string(contract::keyringSchema)};
    Keychain realKeychain(secrets);
    useKeychain(realKeychain);
    struct Cleanup {
        Keychain& keychain;
        ~Cleanup() {
            testsupport::SecretServiceControl::unlockDefaultCollection();
            keychain.deleteItems(contract::keyAccount);
        }
    } cleanup{realKeychain};
    addAccount(key);
    ASSERT_EQ(realKeychain.save(key, contract::keyAccount), status::success);
    domains.addDomain(tarvolin::DriveManager::driveDomain());
    std::filesystem::create_directories(unsent());
    std::ofstream(unsent() / "kept.contents") << "rapport du lundi";
    ASSERT_TRUE(testsupport::SecretServiceControl::lockDefaultCollection());

    auth->restore();
    ASSERT_TRUE(waitingWith(status::interactionNotAllowed));
    EXPECT_TRUE(service.server().requests().empty());
    EXPECT_TRUE(driveRegistered());
    EXPECT_TRUE(std::filesystem::exists(unsent() / "kept.contents"));

    ASSERT_TRUE(testsupport::SecretServiceControl::unlockDefaultCollection());
    expectRestoredAndServed();
    EXPECT_TRUE(std::filesystem::exists(unsent() / "kept.contents"));
}

// The keyring's service comes onto the bus after the program: the watch hears it.
TEST(SecretServiceKeyringWatch, HearsTheServiceComingOntoTheBus) {
    GDBusConnection* late = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "",
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!late) GTEST_SKIP() << "no session bus";
    constexpr const char* name = "fr.varnell.Tarvolin.Tests.LateSecrets";
    setenv("SECRET_SERVICE_BUS_NAME", name, 1);
    platform::keyring::SecretServiceKeyring secrets{std::string(contract::keyringSchema)};
    std::atomic<int> heard = 0;
    auto watching = secrets.observeReadability([&] { ++heard; });
    unsetenv("SECRET_SERVICE_BUS_NAME");

    GVariant* reply = g_dbus_connection_call_sync(
        late, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_TRUE(testsupport::waitFor([&] { return heard.load() >= 1; }));
    watching.reset();
    g_dbus_connection_close_sync(late, nullptr, nullptr);
    g_object_unref(late);
}

}  // namespace
}  // namespace accounttests
