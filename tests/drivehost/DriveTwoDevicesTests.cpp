// Two computers on one account saving one file: the one that saves last,
// from a version the other has replaced meanwhile, never overwrites it. Its
// save goes to a conflict copy beside the file, whether the service keeps the
// file's item at each upload or makes a new one, whatever the program saving;
// both versions stay, and both mounts show both once they follow the changes.

#include "tests/drivehost/DriveMountFixture.h"

namespace drivehost {

namespace {

using testsupport::FakeDriveRoutes;
using testsupport::waitFor;
using namespace std::chrono_literals;

struct TwoDevicesCase {
    const char* name;
    FakeDriveRoutes::UploadIdentity identity;
    const char* save;  // run with sh on the file, `$1` the text saved
};

class DriveTwoDevicesTest : public DriveMountTest, public testing::WithParamInterface<TwoDevicesCase> {
protected:
    std::unique_ptr<fp::FuseDomainHost> secondHost;
    std::unique_ptr<fp::DomainManager> secondManager;
    std::filesystem::path second;

    void SetUp() override {
        DriveMountTest::SetUp();
        if (IsSkipped()) return;
        secondHost = std::make_unique<fp::FuseDomainHost>(
            makeExtension(), fp::FuseDomainHost::Options{.serviceTimeout = serviceTimeout,
                                                         .workingSetInterval = std::chrono::hours(1),
                                                         .saveTiming = saveTiming,
                                                         .contents = {},
                                                         .notifications = notifications,
                                                         .mountType = std::string(contract::driveMountType),
                                                         .mountLocksFolder = mountLocksFolder()});
        secondManager = std::make_unique<fp::DomainManager>(temp / "Second", *secondHost, *secondHost);
        secondManager->addDomain({"drive", "orvessa"});
        second = *secondManager->userVisibleRoot("drive");
    }
    void TearDown() override {
        if (secondManager) secondManager->removeDomain("drive");
        DriveMountTest::TearDown();
    }

    int saveThrough(const std::filesystem::path& mountRoot, const std::string& text) {
        return shell("sh -c '" + std::string(GetParam().save) + "' \"" + (mountRoot / "partage.txt").string() +
                     "\" " + text)
            .status;
    }
    std::map<std::string, std::string> shownBy(const std::filesystem::path& mountRoot) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(mountRoot))
            files[entry.path().filename().string()] = readText(entry.path());
        return files;
    }
};

TEST_P(DriveTwoDevicesTest, TheLaterSaveFromAReplacedVersionGoesToAConflictCopyAndBothStay) {
    drive.setUploadIdentity(GetParam().identity);
    drive.addFile(0, "partage.txt", "original");
    ASSERT_EQ(readText(mount / "partage.txt"), "original");
    ASSERT_EQ(readText(second / "partage.txt"), "original");

    ASSERT_EQ(saveThrough(second, "deux"), 0);
    ASSERT_TRUE(serviceHolds(0, "partage.txt", "deux"));
    // The first computer has not heard of it: it saves over the version it has.
    ASSERT_EQ(saveThrough(mount, "un"), 0);
    EXPECT_EQ(readText(mount / "partage.txt"), "un") << "shown at once";

    const std::map<std::string, std::string> both{{"partage.txt", "deux"}, {"partage (conflit Linux).txt", "un"}};
    EXPECT_TRUE(settled());
    std::map<std::string, std::string> onService;
    for (const auto& item : drive.children(0)) onService[item.name] = drive.content(item.id).value_or("?");
    EXPECT_EQ(onService, both);

    signalWorkingSet();
    secondManager->signalEnumerator("drive", fp::ItemIdentifier(fp::workingSetContainerItemIdentifier));
    EXPECT_TRUE(waitFor([&] { return shownBy(mount) == both; }, 30s)) << shell("ls -l " + at("")).out;
    EXPECT_TRUE(waitFor([&] { return shownBy(second) == both; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Saves, DriveTwoDevicesTest,
    testing::Values(TwoDevicesCase{"newItem_truncated", FakeDriveRoutes::UploadIdentity::newItem, "printf $1 > $0"},
                    TwoDevicesCase{"sameItem_truncated", FakeDriveRoutes::UploadIdentity::sameItem, "printf $1 > $0"},
                    TwoDevicesCase{"newItem_safeSave", FakeDriveRoutes::UploadIdentity::newItem,
                                   "printf $1 > $0.tmp && mv $0.tmp $0"},
                    TwoDevicesCase{"sameItem_safeSave", FakeDriveRoutes::UploadIdentity::sameItem,
                                   "printf $1 > $0.tmp && mv $0.tmp $0"}),
    [](const testing::TestParamInfo<TwoDevicesCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace drivehost
