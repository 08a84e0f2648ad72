// The host's data folder on a disk too small for what is saved: the save that
// does not fit fails in the program that made it and never reaches the
// service, not even in part; the contents kept only as a cache give their
// room back, so the next save that fits goes through.

#include "tests/drivehost/DriveMountFixture.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace drivehost {
namespace {

namespace fs = std::filesystem;

class DriveSmallDiskTest : public DriveMountTest {
protected:
    fs::path disk;

    void SetUp() override {
        // The domains' data under a 6 MiB file system of its own.
        disk = temp / "FileProvider";
        fs::create_directories(disk);
        if (::mount("tarvolin-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=6m,mode=0700") != 0)
            GTEST_SKIP() << "a small file system cannot be mounted here: " << strerror(errno);
        DriveMountTest::SetUp();
    }
    void TearDown() override {
        DriveMountTest::TearDown();
        ::umount2(disk.c_str(), MNT_DETACH);
    }
    std::uint64_t freeBytes() const {
        struct statvfs space {};
        return ::statvfs(disk.c_str(), &space) == 0 ? space.f_bavail * space.f_frsize : 0;
    }
    // A local file of `size` bytes outside the Drive, to copy in.
    fs::path localFile(const std::string& name, std::size_t size) {
        const auto file = temp / name;
        platform::files::writeAtomically(file, std::string(size, 'z'));
        return file;
    }
};

TEST_F(DriveSmallDiskTest, ASaveThatDoesNotFitFailsAndSendsNothingAndCachedContentsMakeRoomForTheNext) {
    const std::string cached(4 << 20, 'c');
    drive.addFile(0, "grand.bin", cached);
    drive.addFile(0, "ancien.txt", "ancien");
    signalWorkingSet();
    ASSERT_TRUE(testsupport::waitFor([&] { return readText(mount / "ancien.txt") == "ancien"; }));
    ASSERT_TRUE(readText(mount / "grand.bin") == cached) << "4 MiB of the disk now hold a cached copy";
    const auto big = localFile("huit.bin", 8 << 20);

    // Too big, as a new file and over an existing one.
    for (const char* name : {"trop.bin", "ancien.txt"}) {
        SCOPED_TRACE(name);
        const auto copied = shell("cp '" + big.string() + "' " + at(name));
        EXPECT_NE(copied.status, 0);
        EXPECT_NE(copied.err.find("No space left on device"), std::string::npos) << copied.err;
    }
    EXPECT_FALSE(fs::exists(mount / "trop.bin")) << "a new file never saved is no file";
    EXPECT_EQ(readText(mount / "ancien.txt"), "ancien") << "the failed save left the file as it was";
    EXPECT_GT(freeBytes(), 5u << 20) << "what the failed saves wrote and the cached copy gave their room back";

    // The cached copy is fetched again, and gives way again to a save that needs its room.
    ASSERT_TRUE(readText(mount / "grand.bin") == cached);
    const auto fits = localFile("trois.bin", 3 << 20);
    const auto copied = shell("cp '" + fits.string() + "' " + at("ensuite.bin"));
    EXPECT_EQ(copied.status, 0) << copied.err;
    ASSERT_TRUE(settled());
    EXPECT_TRUE(serviceHolds(0, "ensuite.bin", std::string(3 << 20, 'z')));
    EXPECT_FALSE(serviceChild(0, "trop.bin"));
    EXPECT_EQ(drive.content(serviceChild(0, "ancien.txt")->id), "ancien");
    for (const auto& upload : drive.uploads())
        EXPECT_EQ(upload.name, "ensuite.bin") << "no upload of a failed save began";
    EXPECT_TRUE(readText(mount / "grand.bin") == cached);
}

}  // namespace
}  // namespace drivehost
