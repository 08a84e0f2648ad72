// The Drive as the service keeps it, seen through the client: an upload
// addresses a file by parent and name and replaces the one there, items carry
// the times they were made and changed, whatever form the service writes them
// in, and the account tells how much of the plan the Drive holds.

#include "Contract/TarvolinContract.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveConstants.h"
#include "Vennacor/DriveError.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeService.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/LocalNotificationCenter.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using namespace vennacor;
using namespace testsupport;
using platform::fileprovider::Progress;

namespace {

constexpr const char* key = "drive-key";
constexpr std::int64_t limit = 5LL * 1024 * 1024 * 1024;

class StaticKey final : public APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return key; }
};

// The service whole: its account routes and its Drive on one server.
class DriveServiceStateTest : public ::testing::Test {
protected:
    DriveServiceStateTest() {
        FakeAccount account;
        account.email = "vous@exemple.fr";
        account.plan = "pro";
        account.driveIncluded = true;
        account.driveLimit = limit;
        account.measureDriveUsed = [this] { return drive.usedBytes(); };
        service.addAccount(key, account);
    }

    DriveItem upload(std::int64_t parent, const std::string& name, const std::string& bytes) {
        const auto file = folder / "upload";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        Progress progress;
        return api.upload(file, parent, name, progress);
    }
    std::vector<DriveItem> listed(std::int64_t parent) { return api.list(parent, std::nullopt).items; }

    FakeService service;
    FakeStorageHost storage;
    FakeDriveRoutes drive{service.server(), storage, key};
    std::shared_ptr<platform::dbus::LocalNotificationCenter> notifications =
        std::make_shared<platform::dbus::LocalNotificationCenter>();
    DriveAPI api{{service.apiRoot(), nullptr, nullptr, std::make_shared<StaticKey>(), notifications, nullptr}};
    TempDir folder;
};

TEST_F(DriveServiceStateTest, AnUploadToANameThatHoldsAFileReplacesIt) {
    const auto documents = drive.addFolder(0, "Documents");
    const auto old = drive.addFile(documents, "a.txt", "avant");
    const auto before = api.changes("0").cursor;

    const auto uploaded = upload(documents, "a.txt", "après, plus long");
    EXPECT_NE(uploaded.id, old);
    const auto children = listed(documents);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].id, uploaded.id);
    EXPECT_EQ(drive.uploadedContent(uploaded.id), "après, plus long");

    // The feed tells of the one that went and of the one that came.
    const auto changes = api.changes(before).items;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].id, old);
    EXPECT_TRUE(changes[0].deleted);
    EXPECT_EQ(changes[1].id, uploaded.id);
    EXPECT_FALSE(changes[1].deleted);

    // A folder of that name is not replaced.
    drive.addFolder(documents, "Rapports");
    try {
        upload(documents, "Rapports", "x");
        ADD_FAILURE() << "a folder was replaced by a file";
    } catch (const DriveError& error) {
        EXPECT_EQ(error, DriveError::exists());
    }
    EXPECT_EQ(listed(documents).size(), 2u);
}

TEST_F(DriveServiceStateTest, TheAccountTellsWhatTheDriveHoldsOfItsPlan) {
    EXPECT_EQ(api.spaceUsage(), (DriveSpaceUsage{0, limit}));
    drive.addFile(0, "a.bin", std::string(3000, 'a'));
    const auto replaced = drive.addFile(0, "b.bin", std::string(500, 'b'));
    EXPECT_EQ(api.spaceUsage(), (DriveSpaceUsage{3500, limit}));
    upload(0, "b.bin", std::string(200, 'c'));  // replaces the 500 bytes
    EXPECT_EQ(api.spaceUsage(), (DriveSpaceUsage{3200, limit}));
    EXPECT_TRUE(drive.item(replaced)->deleted);
}

// "/me" belongs to the account API, which the fake holds to its rule: the key as a bearer token and in "X-API-Key".
TEST_F(DriveServiceStateTest, TheAccountIsAskedWithTheKeyInBothHeaders) {
    api.spaceUsage();
    const auto asked = service.server().requestsTo("GET", "/api/v1/me");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Authorization"), std::string("Bearer ") + key);
    EXPECT_EQ(asked[0].header("X-API-Key"), std::string(key));
    const auto names = asked[0].headerNames();
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Accept"), at("Authorization"));
    EXPECT_LT(at("Authorization"), at("X-API-Key"));
    // The Drive's own requests carry the bearer token alone.
    api.list(0, std::nullopt);
    const auto listing = service.server().requestsTo("GET", "/api/v1/drive/items").at(0);
    EXPECT_EQ(listing.header("Authorization"), std::string("Bearer ") + key);
    EXPECT_FALSE(listing.header("X-API-Key"));
}

// The account's answer is not the Drive's: its refusal tells the application nothing.
TEST_F(DriveServiceStateTest, AnAccountThatRefusesTheKeyPostsNothing) {
    int posted = 0;
    const auto subscription = notifications->observe(contract::driveUnauthorizedNotification,
                                                     [&](const platform::dbus::SignalSender&) { ++posted; });
    service.server().addFault("GET", "/api/v1/me", Fault::status(401, R"({"error":"unauthorized"})"));
    EXPECT_THROW(api.spaceUsage(), DriveError);
    EXPECT_EQ(posted, 0);
}

// Each form a service may write a date in reads as the time the service keeps.
class DriveServiceDatesTest : public DriveServiceStateTest,
                              public testing::WithParamInterface<FakeDriveRoutes::DateForm> {};

TEST_P(DriveServiceDatesTest, ItemsCarryTheTimesTheyWereMadeAndChanged) {
    using namespace std::chrono;
    // The coarsest form keeps whole seconds.
    const auto precision = GetParam() == FakeDriveRoutes::DateForm::seconds ? seconds(1) : milliseconds(1);
    drive.setDateForm(GetParam());
    const auto id = drive.addFile(0, "a.txt", "abc");
    const auto kept = *drive.item(id);
    const auto near = [&](const std::optional<DriveDate>& read, system_clock::time_point expected) {
        return read && std::chrono::abs(*read - expected) < precision;
    };
    const auto made = listed(0).at(0);
    EXPECT_TRUE(near(made.created, kept.created));
    EXPECT_TRUE(near(made.modified, kept.modified));
    EXPECT_GT(kept.created, system_clock::now() - minutes(1));

    drive.replaceContent(id, "abcdef", "r2");
    const auto changed = listed(0).at(0);
    EXPECT_TRUE(near(changed.created, kept.created));
    EXPECT_TRUE(near(changed.modified, drive.item(id)->modified));
    EXPECT_GE(*changed.modified, *made.modified);
}

std::string formName(const testing::TestParamInfo<FakeDriveRoutes::DateForm>& info) {
    switch (info.param) {
    case FakeDriveRoutes::DateForm::isoText: return "isoText";
    case FakeDriveRoutes::DateForm::seconds: return "seconds";
    case FakeDriveRoutes::DateForm::milliseconds: return "milliseconds";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Forms, DriveServiceDatesTest,
                         testing::Values(FakeDriveRoutes::DateForm::isoText, FakeDriveRoutes::DateForm::seconds,
                                         FakeDriveRoutes::DateForm::milliseconds),
                         formName);

}  // namespace
