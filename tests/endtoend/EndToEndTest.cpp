// The whole road, through the real program: `tarvolin` runs in a home of its
// own on the fake service, in this test's private session bus with its own
// Secret Service, on Qt's framebuffer platform "vnc" (no display, like
// "offscreen", but with a keyboard a test can type on). The user presses
// "Se connecter", the device code is approved, a second `tarvolin` hands two
// files with the copy-link action, the service receives both byte for byte,
// "Lien copié" is posted with the link, and the recent transfers are read again.
#include "tests/endtoend/EndToEndHarness.h"
#include "tests/endtoend/KeyboardClient.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace endtoend {
namespace {

using namespace std::chrono_literals;

TEST_F(EndToEnd, LinkThenSendTwoFilesWithTheCopyLinkAction) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    testsupport::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.owned());

    Program app({}, environment, home / "tarvolin.log");
    ASSERT_TRUE(app.started());
    KeyboardClient keyboard;
    ASSERT_TRUE(testsupport::waitFor([&] { return keyboard.connect(screenPort); }, 30s))
        << contentsOf(home / "tarvolin.log");
    // What the test screen ("vnc") itself says at the start; from here on the program is on its own.
    const std::string startLines = contentsOf(home / "tarvolin.log");

    // Signed out, the main window offers "Se connecter": Space presses the
    // focused button, Return the window's default one; one at a time.
    int presses = 0;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            if (!service.devices().empty()) return true;
            keyboard.press(presses++ % 2 == 0 ? KeyboardClient::space : KeyboardClient::returnKey);
            return testsupport::waitFor([&] { return !service.devices().empty(); }, 2s);
        },
        60s))
        << contentsOf(home / "tarvolin.log");
    auto device = service.devices().front();
    service.approveDevice(device.deviceCode, accountKey, "marie@exemple.fr", "free");
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            for (const auto& request : service.server().requestsTo("GET", "/api/v1/me"))
                if (request.header("X-API-Key") == std::optional<std::string>(accountKey)) return true;
            return false;
        },
        30s))
        << contentsOf(home / "tarvolin.log");

    // The file manager's "copy link" entry: a second program hands over two files.
    std::string first = contentsOf(writeFile("rapport.pdf", 300'000, 'a'));
    std::string second = contentsOf(writeFile("photo équipe.jpg", 70'000, 'k'));
    Program handOff({"--finder-action", "copyLink", (home / "files/rapport.pdf").string(),
                     (home / "files/photo équipe.jpg").string()},
                    environment, home / "hand-off.log");
    ASSERT_TRUE(testsupport::waitFor([&] { return handOff.exitStatus().has_value(); }, 30s));
    EXPECT_EQ(handOff.exitStatus(), std::optional(0)) << contentsOf(home / "hand-off.log");

    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            auto transfers = service.transfers();
            return transfers.size() == 1 && transfers.front().status == "completed";
        },
        60s))
        << contentsOf(home / "tarvolin.log");
    auto transfer = service.transfers().front();
    ASSERT_EQ(transfer.files.size(), 2u);
    for (const auto& file : transfer.files) {
        const std::string& expected = file.name == "rapport.pdf" ? first : second;
        EXPECT_EQ(service.receivedBytes(transfer.id, file.id), expected) << file.name;
    }
    auto creation = transfer.creationBody;
    EXPECT_EQ(creation.find("recipients"), std::string::npos);
    EXPECT_EQ(creation.find("password"), std::string::npos);

    ASSERT_TRUE(testsupport::waitFor([&] { return !notifications.shown().empty(); }, 30s));
    EXPECT_EQ(notifications.shown().front().summary, "Lien copié");
    EXPECT_EQ(notifications.shown().front().body, transfer.url);

    // The completion reads the recent transfers again, where the service lists the new one first.
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            bool completed = false;
            for (const auto& request : service.server().requests()) {
                if (request.path == testsupport::FakeService::completePath) completed = true;
                if (completed && request.method == "GET" && request.path == "/api/v1/transfers" &&
                    request.header("X-API-Key") == std::optional<std::string>(accountKey))
                    return true;
            }
            return false;
        },
        30s));
    EXPECT_FALSE(app.exitStatus().has_value()) << contentsOf(home / "tarvolin.log");
    // At the default level the terminal hears nothing of a sign-in and a transfer: those lines are the journal's.
    EXPECT_EQ(contentsOf(home / "tarvolin.log"), startLines);
    EXPECT_EQ(contentsOf(home / "hand-off.log"), "");
}

}  // namespace
}  // namespace endtoend
