// A file renamed over another, the way every editor's safe save ends: the
// target's name shows the source's contents at once and from then on, through
// every stage of either file's own save, and the service ends with them
// whether an upload keeps the item or makes a new one.

#include "tests/drivehost/DriveMountFixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace drivehost {
namespace {

using Identity = testsupport::FakeDriveRoutes::UploadIdentity;

void put(const std::filesystem::path& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << strerror(errno);
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::close(file), 0);
}

struct Variant {
    const char* name;
    bool sourceSaved;  // saved here just before the rename
    bool targetSaved;
    bool afterSending;  // the rename comes once those saves reached the service, not while they wait
};

class DriveRenameOverTest : public DriveMountTest, public testing::WithParamInterface<Variant> {};

TEST_P(DriveRenameOverTest, TheTargetShowsTheSourceAtOnceAndTheServiceEndsWithIt) {
    const auto& variant = GetParam();
    int round = 0;
    for (const auto identity : {Identity::newItem, Identity::sameItem}) {
        SCOPED_TRACE(identity == Identity::newItem ? "uploads make new items" : "uploads keep the item");
        drive.setUploadIdentity(identity);
        const auto a = "source-" + std::to_string(++round) + ".txt";
        const auto b = "cible-" + std::to_string(round) + ".txt";
        drive.addFile(0, a, "source du service");
        drive.addFile(0, b, "cible du service");
        signalWorkingSet();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return readText(mount / a) == "source du service" && readText(mount / b) == "cible du service"; }));
        if (variant.sourceSaved) put(mount / a, "source d'ici");
        if (variant.targetSaved) put(mount / b, "cible d'ici");
        if (variant.afterSending) {
            ASSERT_TRUE(settled());
        }
        ASSERT_EQ(::rename((mount / a).c_str(), (mount / b).c_str()), 0) << strerror(errno);

        const std::string expected = variant.sourceSaved ? "source d'ici" : "source du service";
        EXPECT_EQ(readText(mount / b), expected);
        EXPECT_FALSE(std::filesystem::exists(mount / a));
        ASSERT_TRUE(settled());
        EXPECT_TRUE(serviceHolds(0, b, expected));
        EXPECT_FALSE(serviceChild(0, a)) << "the source's name is gone from the service";
        // The service's news of what was sent change nothing that shows.
        signalWorkingSet();
        for (int look = 0; look < 20; ++look) EXPECT_EQ(readText(mount / b), expected) << "look " << look;
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, DriveRenameOverTest,
                         testing::Values(Variant{"BothFromTheService", false, false, false},
                                         Variant{"SourceSavedHere", true, false, false},
                                         Variant{"TargetSavedHere", false, true, false},
                                         Variant{"BothSavedHere", true, true, false},
                                         Variant{"BothSavedAndSent", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drivehost
