/*
 * Renames one file over another in a mounted Drive and checks that the target then reads as the
 * source, through the mount and on the service. It does so for both upload identities, with six
 * rounds each, and the parameter says which of the two files is rewritten through the mount just
 * before.
 */
#include "tests/drivehost/DriveMountFixture.h"
#include <fcntl.h>
#include <unistd.h>
namespace drivehost {
namespace {
// The assertions return from this helper only; the calling test records the failure and goes on.
void put(const std::filesystem::path& p, const std::string& text, bool append = false) {
    int f = ::open(p.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, text.data(), text.size()), (ssize_t)text.size());
    ASSERT_EQ(::close(f), 0);
}
struct Variant { bool sourceLocal; bool targetLocal; };
class ZzTest : public DriveMountTest, public testing::WithParamInterface<Variant> {};
TEST_P(ZzTest, RenameOverThenRead) {
    for (auto identity : {testsupport::FakeDriveRoutes::UploadIdentity::newItem, testsupport::FakeDriveRoutes::UploadIdentity::sameItem}) {
    drive.setUploadIdentity(identity);
    for (int round = 0; round < 6; ++round) {
        // The round and a letter for the identity keep names apart, as in "a3n.txt", so no round
        // meets files of an earlier one.
        const auto a = "a" + std::to_string(round) + (identity == testsupport::FakeDriveRoutes::UploadIdentity::newItem ? "n" : "s") + ".txt", b = "b" + std::to_string(round) + (identity == testsupport::FakeDriveRoutes::UploadIdentity::newItem ? "n" : "s") + ".txt";
        drive.addFile(0, a, "source");
        drive.addFile(0, b, "target");
        signalWorkingSet();
        ASSERT_TRUE(testsupport::waitFor([&] { return readText(mount / a) == "source" && readText(mount / b) == "target"; })) << round << " " << readText(mount / a) << "/" << readText(mount / b) << " " << shell("ls -la " + at("")).out;
        if (GetParam().sourceLocal) put(mount / a, "tex");
        if (GetParam().targetLocal) put(mount / b, "cible");
        // Waits 0 to 100 ms, so that the rename meets a local write at different stages.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
        ASSERT_EQ(::rename((mount / a).c_str(), (mount / b).c_str()), 0);
        const std::string expected = GetParam().sourceLocal ? "tex" : "source";
        EXPECT_EQ(readText(mount / b), expected);
        ASSERT_TRUE(settled());
        signalWorkingSet();
        // Looks for about 200 ms, to catch old contents that come back after the signal.
        for (int look = 0; look < 20; ++look) {
            EXPECT_EQ(readText(mount / b), expected) << round << " look " << look;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(drive.content(serviceChild(0, b)->id), expected);
    }
    }
}
INSTANTIATE_TEST_SUITE_P(V, ZzTest, testing::Values(Variant{false,false}, Variant{true,false}, Variant{false,true}, Variant{true,true}));
}  // namespace
}  // namespace drivehost
