// The kernel keeps the Drive's entries and attributes long: what the host
// learns of a change (from the service through the working set, or from the
// answer to a request) drops what the kernel kept of it, so the first look
// after the change sees it.

#include "tests/drivehost/DriveMountFixture.h"
#include "tests/drivehost/OtherDevice.h"
#include "tests/support/WaitFor.h"

#include <functional>

namespace drivehost {

namespace {

using testsupport::waitFor;
using namespace std::chrono_literals;

// The service's items of a case: Documents/a.txt ("abc") and an empty Archives.
struct Items {
    std::int64_t documents = 0;
    std::int64_t archives = 0;
    std::int64_t file = 0;
};

struct RemoteCase {
    const char* name;
    std::function<void(testsupport::FakeDriveRoutes& drive, OtherDevice& device, const Items& items)> change;
    std::vector<std::pair<std::string, std::string>> sizes;  // path, its size as shown ("" when it is not there)
    std::string documents;  // what `ls -1 Documents` prints ("" when it is not there)
};

void PrintTo(const RemoteCase& change, std::ostream* out) { *out << change.name; }

class DriveMountCacheTest : public DriveMountTest, public testing::WithParamInterface<RemoteCase> {
protected:
    std::string sizeOf(const std::string& path) {
        const auto shown = shell("stat -c %s " + at(path));
        return shown.status == 0 ? shown.out.substr(0, shown.out.find('\n')) : "";
    }
};

TEST_P(DriveMountCacheTest, AChangeOnTheServiceReachesWhatTheKernelKeptOnceTheWorkingSetRanIt) {
    Items items;
    items.documents = drive.addFolder(0, "Documents");
    items.archives = drive.addFolder(0, "Archives");
    items.file = drive.addFile(items.documents, "a.txt", "abc");
    ASSERT_EQ(shell("ls -l " + at("Documents") + " " + at("Archives")).status, 0);
    ASSERT_EQ(sizeOf("Documents/a.txt"), "3");
    ASSERT_EQ(sizeOf("Documents/new.txt"), "");

    const auto runs = host->completedWorkingSetRuns("drive");
    OtherDevice device(server.baseURL() + "/api/v1");
    GetParam().change(drive, device, items);
    signalWorkingSet();
    ASSERT_TRUE(waitFor([&] { return host->completedWorkingSetRuns("drive") > runs; }, 30s));

    // The first look after the run, without waiting for anything to expire.
    for (const auto& [path, size] : GetParam().sizes) EXPECT_EQ(sizeOf(path), size) << path;
    EXPECT_EQ(shell("ls -1 " + at("Documents")).out, GetParam().documents);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DriveMountCacheTest,
    testing::Values(
        RemoteCase{"contentsReplaced",
                   [](testsupport::FakeDriveRoutes& drive, OtherDevice&, const Items& items) {
                       drive.replaceContent(items.file, "abcdef", "r2");
                   },
                   {{"Documents/a.txt", "6"}},
                   "a.txt\n"},
        RemoteCase{"created",
                   [](testsupport::FakeDriveRoutes& drive, OtherDevice&, const Items& items) {
                       drive.addFile(items.documents, "new.txt", "hello");
                   },
                   {{"Documents/new.txt", "5"}, {"Documents/a.txt", "3"}},
                   "a.txt\nnew.txt\n"},
        RemoteCase{"deleted",
                   [](testsupport::FakeDriveRoutes&, OtherDevice& device, const Items& items) {
                       device.remove(items.file);
                   },
                   {{"Documents/a.txt", ""}},
                   ""},
        RemoteCase{"renamed",
                   [](testsupport::FakeDriveRoutes&, OtherDevice& device, const Items& items) {
                       device.rename(items.file, "b.txt");
                   },
                   {{"Documents/a.txt", ""}, {"Documents/b.txt", "3"}},
                   "b.txt\n"},
        RemoteCase{"moved",
                   [](testsupport::FakeDriveRoutes&, OtherDevice& device, const Items& items) {
                       device.move(items.file, items.archives);
                   },
                   {{"Documents/a.txt", ""}, {"Archives/a.txt", "3"}},
                   ""},
        RemoteCase{"itsFolderRenamed",
                   [](testsupport::FakeDriveRoutes&, OtherDevice& device, const Items& items) {
                       device.rename(items.documents, "Dossiers");
                   },
                   {{"Documents/a.txt", ""}, {"Dossiers/a.txt", "3"}},
                   ""},
        RemoteCase{"itsFolderDeleted",
                   [](testsupport::FakeDriveRoutes&, OtherDevice& device, const Items& items) {
                       device.remove(items.file);
                       device.remove(items.documents);
                   },
                   {{"Documents/a.txt", ""}, {"Documents", ""}},
                   ""}),
    [](const testing::TestParamInfo<RemoteCase>& info) { return std::string(info.param.name); });

// The service keeps the name it is given, but a marker ("‛x") is the host's own and never reaches it: the item
// a program named with one is shown under the service's name, and the kernel soon forgets the name given.
TEST_F(DriveMountTest, ANameTheHostGaveOtherwiseThanTheProgramReplacesTheOneItAsked) {
    drive.addFile(0, "a.txt", "abc");
    ASSERT_EQ(shell("stat " + at("a.txt")).status, 0);
    const std::string renamed = "b\u201Bx.txt";
    ASSERT_EQ(shell("mv " + at("a.txt") + " " + at(renamed)).status, 0);
    const std::string made = "d\u201Bx";
    ASSERT_EQ(shell("mkdir " + at(made)).status, 0);

    EXPECT_TRUE(serviceChild(0, "b.txt"));
    EXPECT_TRUE(serviceChild(0, "d"));
    EXPECT_TRUE(waitFor([&] { return shell("stat " + at(renamed)).status != 0; }, 30s));
    EXPECT_TRUE(waitFor([&] { return shell("stat " + at(made)).status != 0; }, 30s));
    EXPECT_EQ(shell("stat -c %s " + at("b.txt")).out, "3\n");
    EXPECT_EQ(shell("ls " + at("")).out, "b.txt\nd\n");
    // What the kernel does itself: the old name is gone at once.
    EXPECT_NE(shell("stat " + at("a.txt")).status, 0);
}

// The size a program saw while writing is the service's again once the service refused the write.
TEST_F(DriveMountTest, AFileWhoseWriteTheServiceRefusedShowsTheServicesSizeAgain) {
    drive.addFile(0, "notes.txt", "abc");
    ASSERT_EQ(shell("stat -c %s " + at("notes.txt")).out, "3\n");
    server.addFault("POST", testsupport::PathMatch::regex(".*/drive/uploads"),
                    testsupport::Fault::status(400, R"({"error":"bad_request"})").always());
    const auto written =
        shell("sh -c 'exec 3>\"$0\"; printf \"bien plus long\" >&3; stat -c %s \"$0\"; exec 3>&-' " + at("notes.txt"));
    EXPECT_EQ(written.out, "14\n");
    // The handle is released after close returns, trying once more: the service refuses that too.
    EXPECT_TRUE(waitFor([&] { return shell("stat -c %s " + at("notes.txt")).out == "3\n"; }, 30s));
    EXPECT_EQ(drive.children(0).size(), 1u);
}

}  // namespace

}  // namespace drivehost
