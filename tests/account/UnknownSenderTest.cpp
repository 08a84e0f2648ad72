// Who sent a signal, on the test run's private session bus: a sender the bus
// daemon can no longer describe (it left the bus before its signal was handled)
// is refused like a sender of another user, by the sender check itself and by
// the receivers that act on a signal.

#include "AccountFixture.h"
#include "Contract/TarvolinContract.h"
#include "Platform/DBus/BusNotificationCenter.h"
#include "Platform/DBus/DBusError.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/Log/Log.h"
#include "Tarvolin/App/AppDelegate.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace accounttests {
namespace {

using platform::dbus::BusNotificationCenter;
using platform::dbus::SessionBus;
using platform::dbus::Signal;
using platform::dbus::SignalSender;

// The daemon has handled every request `bus` made before this call (match rules included).
void roundTrip(SessionBus& bus) { bus.describeSender(bus.uniqueName()); }

// Holds `receiver`'s bus thread while a connection of its own runs `send` and leaves the bus, so the
// receiver handles what was sent only once the daemon no longer knows the sender. Returns its name.
std::string sendFromAGoneSender(SessionBus& receiver, const std::function<void(SessionBus&)>& send) {
    roundTrip(receiver);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    std::thread holder([&] {
        receiver.runOnBusThread([&] {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    std::string name;
    {
        auto poster = SessionBus::connect();
        name = poster->uniqueName();
        send(*poster);
    }
    auto observer = SessionBus::connect();
    const bool forgotten = testsupport::waitFor([&] { return !observer->describeSender(name).userId; });
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    holder.join();
    if (!forgotten) throw std::runtime_error("the daemon still knows " + name);
    return name;
}

// Returns once `receiver` has handled every signal delivered to it before the call: a signal sent
// now reaches it after them, and its bus thread handles signals in their order.
void waitUntilHandled(SessionBus& receiver) {
    const Signal barrier{"/fr/varnell/TarvolinTests", "fr.varnell.TarvolinTests", "barrier", {}};
    auto poster = SessionBus::connect();
    const std::string token = poster->uniqueName();
    std::atomic<bool> passed{false};
    auto subscription = receiver.subscribe(barrier.path, barrier.interface, barrier.member,
                                           [&](const Signal& signal, const SignalSender&) {
                                               if (signal.arguments == std::vector<std::string>{token}) passed = true;
                                           });
    roundTrip(receiver);
    poster->emit({barrier.path, barrier.interface, barrier.member, {token}});
    if (!testsupport::waitFor([&] { return passed.load(); })) throw std::runtime_error("the barrier never passed");
}

class UnknownSenderTest : public AccountFixture {
protected:
    void SetUp() override {
        try {
            receiver = SessionBus::connect();
            bus.emplace(*receiver);
        } catch (const platform::dbus::DBusError& error) {
            GTEST_SKIP() << "no session bus (run under tests/account/with-secret-service.sh): " << error.what();
        }
        AccountFixture::SetUp();
    }
    void TearDown() override {
        if (delegate) mainQueue.runSync([&] { delegate.reset(); });
        AccountFixture::TearDown();
    }

    // The sender the receiver's handler is given for a notification that `send` posts.
    SignalSender senderOfANotification(const std::function<std::string(SessionBus& receiver)>& send) {
        std::mutex mutex;
        std::optional<SignalSender> heard;
        BusNotificationCenter receiving(*receiver);
        auto subscription = receiving.observe(name, [&](const SignalSender& sender) {
            std::lock_guard lock(mutex);
            heard = sender;
        });
        const auto poster = send(*receiver);
        waitUntilHandled(*receiver);
        std::lock_guard lock(mutex);
        if (!heard) throw std::runtime_error("nothing heard");
        EXPECT_EQ(heard->uniqueName, poster);
        return *heard;
    }

    const std::string name = "fr.varnell.Tarvolin.driveUnauthorized";
    std::unique_ptr<SessionBus> receiver;
    std::optional<BusNotificationCenter> bus;  // the receiver's notifications, for the receivers under test
    std::unique_ptr<tarvolin::AppDelegate> delegate;
};

// Posts from a connection that stays on the bus as long as `poster` holds it; returns its name.
std::string postFromALiveSender(std::unique_ptr<SessionBus>& poster, const std::string& name) {
    poster = SessionBus::connect();
    BusNotificationCenter(*poster).post(name);
    return poster->uniqueName();
}

TEST_F(UnknownSenderTest, OnlyASenderTheDaemonVouchesForAsThisUserIsThisUser) {
    std::unique_ptr<SessionBus> live;
    const auto ofThisUser = senderOfANotification([&](SessionBus&) { return postFromALiveSender(live, name); });
    EXPECT_EQ(ofThisUser.userId, getuid());
    EXPECT_TRUE(ofThisUser.isThisUser());

    const auto gone = senderOfANotification([&](SessionBus& bus) {
        return sendFromAGoneSender(bus, [&](SessionBus& poster) { BusNotificationCenter(poster).post(name); });
    });
    EXPECT_EQ(gone.userId, std::nullopt);
    EXPECT_FALSE(gone.isThisUser());

    struct Case {
        const char* name;
        SignalSender sender;
    };
    const Case refused[] = {
        {"a name nobody owns any more", receiver->describeSender(gone.uniqueName)},
        {"a name that is no bus name", receiver->describeSender("not a name")},
        {"another user", {":1.7", 4242, getuid() + 1}},
        {"no user known", {":1.7", 4242, std::nullopt}},
    };
    for (const auto& [label, sender] : refused) EXPECT_FALSE(sender.isThisUser()) << label;
}

// The finder-action notice announces the next batch: one whose sender is gone announces nothing.
TEST_F(UnknownSenderTest, AFinderActionFromAGoneSenderLeavesTheNextBatchASend) {
    std::vector<tarvolin::FinderAction> delivered;
    mainQueue.runSync([&] {
        delegate = std::make_unique<tarvolin::AppDelegate>(mainQueue, *bus);
        delegate->setHandleOpenedFiles(
            [&](const tarvolin::AppDelegate::URLList&, tarvolin::FinderAction action) { delivered.push_back(action); });
    });
    const std::string copyLink(tarvolin::AppDelegate::copyLinkNotification);
    auto batch = [&] {
        waitUntilHandled(*receiver);
        mainQueue.drain();
        mainQueue.runSync([&] { delegate->openURLs({"/tmp/a"}); });
    };

    sendFromAGoneSender(*receiver, [&](SessionBus& poster) { BusNotificationCenter(poster).post(copyLink); });
    batch();
    std::unique_ptr<SessionBus> live;
    postFromALiveSender(live, copyLink);
    batch();
    EXPECT_EQ(delivered, (std::vector{tarvolin::FinderAction::send, tarvolin::FinderAction::copyLink}));
}

// The extension's refused-key notice makes the manager probe the Drive: not when its sender is gone.
TEST_F(UnknownSenderTest, ARefusedKeyNoticeFromAGoneSenderStartsNoProbe) {
    auth.reset();
    drive =
        std::make_unique<tarvolin::DriveManager>(mainQueue, *api, keychain, domains, *bus, settings, clock, shortcut);
    auth =
        std::make_unique<tarvolin::AuthService>(mainQueue, *api, keychain, *drive, settings, clock, opener, systemInfo);
    addAccount("key");
    storeSharedKey("key");
    api->setAPIKey(std::string("key"));
    mainQueue.runSync([&] { auth->state = State{State::SignedIn{{"lea@example.fr", "pro", std::nullopt}}}; });
    drive->refresh();  // observes the notice from the first ready on
    const std::string probePath = "/api/v1/drive/items";
    const auto probes = service.server().requestsTo("GET", probePath).size();

    const std::string notice(contract::driveUnauthorizedNotification);
    auto notices = [](const platform::log::CapturingSink& logs) {
        std::vector<std::string> found;
        for (const auto& line : logs.lines())
            if (line.message.starts_with("Drive unauthorized notice")) found.push_back(line.message);
        return found;
    };

    platform::log::CapturingSink logs;
    const auto gone =
        sendFromAGoneSender(*receiver, [&](SessionBus& poster) { BusNotificationCenter(poster).post(notice); });
    waitUntilHandled(*receiver);
    mainQueue.drain();
    EXPECT_EQ(notices(logs),
              std::vector<std::string>{"Drive unauthorized notice from " + gone + " (pid ?) ignored: not this user's"});

    // The same notice from a sender still there is heard, and probed once.
    std::unique_ptr<SessionBus> live;
    postFromALiveSender(live, notice);
    EXPECT_TRUE(
        testsupport::waitFor([&] { return service.server().requestsTo("GET", probePath).size() == probes + 1; }));
    EXPECT_EQ(notices(logs).size(), 2u);
}

}  // namespace
}  // namespace accounttests
