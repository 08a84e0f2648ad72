// A Drive answer far larger than any real one is a bad answer, refused
// without being read whole; so is a stored object of another size than its item.

#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveError.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/LocalNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClock.h"

#include <gtest/gtest.h>

using namespace vennacor;
using namespace testsupport;

namespace {

// Runs a DriveAPI against a fake server and fake storage, and checks how it judges the size of
// what comes back. One test plants an oversized listing as a fault on the items route; the other
// stores objects of chosen lengths and downloads them under a given expected size. Refusals must
// surface as DriveError::badResponse(). The key source below returns the same key the fake routes
// are built with, so the two must change together.
class StaticKey final : public APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return "drive-key"; }
};

TEST(DriveAnswerSizeTest, AFloodedListingIsABadAnswer) {
    FakeServer server;
    FakeStorageHost storage;
    FakeDriveRoutes drive{server, storage, "drive-key"};
    platform::TestClock clock;
    DriveAPI api{{server.baseURL() + "/api/v1", nullptr, nullptr, std::make_shared<StaticKey>(),
                  std::make_shared<platform::dbus::LocalNotificationCenter>(), &clock}};
    // Well-formed JSON with an empty item list and 64 MiB of padding, so a client that read it
    // whole could decode it and would reach the FAIL below.
    const std::string flood = R"({"items":[],"padding":")" + std::string(64 * 1024 * 1024, 'x') + "\"}";
    server.addFault("GET", "/api/v1/drive/items", Fault::status(200, flood));
    try {
        api.list(0, std::nullopt);
        FAIL() << "decoded";
    } catch (const DriveError& error) {
        EXPECT_EQ(error, DriveError::badResponse());
    }
}

// An object of another size than the item is not its contents: refused at once, never retried.
TEST(DriveAnswerSizeTest, ADownloadOfAnotherSizeThanTheItemFailsAndLeavesNothing) {
    struct Case {
        const char* name;
        std::size_t stored;
        // Passed to download as the expected size; nullopt gives it nothing to compare with, so
        // 300001 bytes are accepted.
        std::optional<std::uint64_t> longest;
        bool fails;
    };
    const Case cases[] = {
        {"as long as the item", 300000, 300000, false}, {"shorter than the item", 1000, 300000, true},
        {"one byte longer", 300001, 300000, true},      {"far longer", 8 * 1024 * 1024, 1000, true},
        {"no size given", 300001, std::nullopt, false},
    };
    // Server, clock and folder are new for each case, so files or sleeps from one cannot affect
    // the next.
    for (const auto& [name, stored, longest, fails] : cases) {
        FakeServer server;
        FakeStorageHost storage;
        FakeDriveRoutes drive{server, storage, "drive-key"};
        platform::TestClock clock;
        DriveAPI api{{server.baseURL() + "/api/v1", nullptr, nullptr, std::make_shared<StaticKey>(),
                      std::make_shared<platform::dbus::LocalNotificationCenter>(), &clock}};
        testsupport::TempDir folder;
        const auto id = drive.addFile(0, "a.bin", std::string(stored, 'a'));
        platform::fileprovider::Progress progress(1);
        try {
            const auto file = api.download(api.downloadInfo(id).url, folder.path(), progress, {}, longest);
            // Reached only when download returns, so a case that should be refused fails here.
            EXPECT_FALSE(fails) << name;
            EXPECT_EQ(std::filesystem::file_size(file), stored) << name;
        } catch (const DriveError& error) {
            EXPECT_TRUE(fails) << name;
            EXPECT_EQ(error, DriveError::badResponse()) << name;
            // A refused download must also remove whatever it had begun to write.
            EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << name;
        }
        // Checked after success and refusal alike: a retry that backs off on this clock would make
        // the total non-zero.
        EXPECT_EQ(clock.totalRequestedSleep(), std::chrono::seconds(0)) << name;  // never retried
    }
}

}  // namespace
