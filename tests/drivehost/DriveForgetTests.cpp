#include "tests/drivehost/DriveMountFixture.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <fstream>

namespace drivehost {

namespace {

using testsupport::waitFor;

constexpr int folderCount = 20;
constexpr int filesPerFolder = 1000;

constexpr const char* dropCachesControl = "/proc/sys/vm/drop_caches";
constexpr const char* cannotDrop =
    "the kernel's dentry cache cannot be dropped here (needs root and a writable /proc/sys)";

// Each folder of the walk is a listing of its own while the extension's cache writes its growing index behind:
// on a loaded machine under the sanitizers one page may take seconds, so the walk has the program's own time-out.
class DriveWalkTest : public DriveMountTest {
protected:
    DriveWalkTest() { serviceTimeout = fp::FuseDomainHost::Options{}.serviceTimeout; }
};

TEST_F(DriveWalkTest, NodesTheKernelForgetsAreFreedAfterAWalkOfTwentyThousandItems) {
    // Writing 2 there makes the kernel drop its unused dentries and inodes, which sends the mount their forgets.
    std::ofstream dropCaches(dropCachesControl);
    if (!dropCaches) GTEST_SKIP() << cannotDrop;
    for (int folder = 0; folder < folderCount; ++folder) {
        const auto id = drive.addFolder(0, "Dossier " + std::to_string(folder));
        for (int file = 0; file < filesPerFolder; ++file) drive.addFile(id, "f" + std::to_string(file) + ".txt", "x");
    }
    ASSERT_EQ(shell("ls " + at("")).status, 0);
    const auto start = host->nodeCount("drive");

    const auto walk = shell("find " + at("") + " -type f");
    ASSERT_EQ(walk.status, 0) << walk.err;
    EXPECT_EQ(std::count(walk.out.begin(), walk.out.end(), '\n'), folderCount * filesPerFolder);
    // Not all of them: the kernel may forget some at any time (memory pressure, another drop of its caches).
    EXPECT_GT(host->nodeCount("drive"), start + folderCount);

    dropCaches << "2\n" << std::flush;
    if (!dropCaches) GTEST_SKIP() << cannotDrop;
    EXPECT_TRUE(waitFor([&] { return host->nodeCount("drive") <= start; }, std::chrono::seconds(30)))
        << host->nodeCount("drive") << " nodes held, " << start << " before the walk";

    // What was freed is listed again when next used.
    const auto again = shell("ls " + at("Dossier 7"));
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), filesPerFolder);
}

}  // namespace

}  // namespace drivehost
