// The kernel's page cache of the mount's files: a file read again keeps the
// pages of its version, a new version drops them, and a program still reading
// an older version never mixes its bytes with those of the new one.

#include "Platform/Files/FileDescriptor.h"
#include "tests/drivehost/DriveMountFixture.h"
#include "tests/drivehost/KernelPageCache.h"
#include "tests/drivehost/RevisionVariants.h"
#include "tests/support/WaitFor.h"

#include <fcntl.h>
#include <unistd.h>

namespace drivehost {

namespace {

using testsupport::waitFor;

std::string patterned(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>((index * 7 + seed) % 251);
    return bytes;
}

class DriveMountPageCacheTest : public DriveMountTest, public testing::WithParamInterface<RevisionVariant> {
protected:
    void SetUp() override {
        DriveMountTest::SetUp();
        drive.setRevisionForm(GetParam().form);
    }

    static std::string readRange(int descriptor, std::size_t offset, std::size_t length) {
        std::string bytes(length, '\0');
        const auto got = ::pread(descriptor, bytes.data(), length, static_cast<off_t>(offset));
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return bytes;
    }
};

TEST_P(DriveMountPageCacheTest, AFileReadAgainKeepsItsCachedPagesUntilANewVersionDropsThem) {
    const auto first = patterned(256 * 1024, 1);
    const auto id = drive.addFile(0, "page.bin", first, "r1");
    const auto path = mount / "page.bin";
    ASSERT_EQ(shell("cat " + at("page.bin")).out, first);
    EXPECT_TRUE(allPagesCached(path));  // opened again, the file keeps what the first read brought in
    EXPECT_EQ(shell("cat " + at("page.bin")).out, first);
    EXPECT_EQ(storage.count("GET", "/objects/" + std::to_string(id)), 1u);  // read again without a second download

    const auto second = patterned(256 * 1024, 2);
    drive.replaceContent(id, second, "r2");
    signalWorkingSet();
    ASSERT_TRUE(waitFor([&] { return shell("cat " + at("page.bin")).out == second; }));
    EXPECT_EQ(shell("cat " + at("page.bin")).out, second);
}

TEST_P(DriveMountPageCacheTest, AProgramStillReadingAnOlderVersionNeverMixesItsBytesWithTheNewOnes) {
    constexpr std::size_t size = 2 * 1024 * 1024;
    const auto first = patterned(size, 1);
    const auto id = drive.addFile(0, "page.bin", first, "r1");
    const auto path = mount / "page.bin";
    const platform::files::FileDescriptor older(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(older);
    ASSERT_EQ(readRange(older.get(), 0, size / 2), first.substr(0, size / 2));

    const auto second = patterned(size, 2);
    drive.replaceContent(id, second, "r2");
    signalWorkingSet();
    // Each read opens the file again: once the new version is known, it reads that version whole.
    ASSERT_TRUE(waitFor([&] { return shell("cat " + at("page.bin")).out == second; }));
    // The older open goes on with its own version, and the new one stays whole beside it.
    EXPECT_EQ(readRange(older.get(), size / 2, size / 2), first.substr(size / 2));
    EXPECT_EQ(readRange(older.get(), 0, size), first);
    EXPECT_EQ(shell("cat " + at("page.bin")).out, second);
}

INSTANTIATE_TEST_SUITE_P(Revisions, DriveMountPageCacheTest, testing::ValuesIn(revisionVariants()), revisionName);

}  // namespace

}  // namespace drivehost
