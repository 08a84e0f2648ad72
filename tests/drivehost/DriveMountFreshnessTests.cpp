// What the service holds is what programs see through the mount, within
// seconds of the working-set signal: the kernel keeps entries, attributes and
// pages long, and the host drops them for every item a change reached, and for
// those only. Real programs (cat, stat, ls, sh) read and write the mount.

#include "tests/drivehost/DriveMountFixture.h"
#include "tests/drivehost/KernelPageCache.h"
#include "tests/drivehost/OtherDevice.h"
#include "tests/drivehost/RevisionVariants.h"
#include "tests/support/WaitFor.h"

#include <functional>

namespace drivehost {

namespace {

using testsupport::waitFor;
using namespace std::chrono_literals;

// How soon after the signal a program must see the change.
constexpr auto seenWithin = 5s;

// The storage host's behaviours the paths under test may meet; each row of a table runs against every one.
struct StorageVariant {
    const char* name;
    std::function<void(testsupport::FakeStorageHost&)> set;
};

std::vector<StorageVariant> storageVariants() { return {{"asItIs", [](testsupport::FakeStorageHost&) {}}}; }

class DriveMountFreshnessTest : public DriveMountTest {
protected:
    OtherDevice device{server.baseURL() + "/api/v1"};

    std::string sizeOf(const std::string& path) {
        const auto shown = shell("stat -c %s " + at(path));
        return shown.status == 0 ? shown.out.substr(0, shown.out.find('\n')) : "";
    }
    std::string contentsOf(const std::string& path) { return shell("cat " + at(path)).out; }
    std::vector<testsupport::FakeDriveItem> named(std::int64_t parent, const std::string& name) {
        std::vector<testsupport::FakeDriveItem> found;
        for (const auto& item : drive.children(parent))
            if (item.name == name) found.push_back(item);
        return found;
    }
};

const RevisionVariant& revisionOf(const RevisionVariant& row) { return row; }
template <class... Parts>
const RevisionVariant& revisionOf(const std::tuple<Parts...>& row) {
    return std::get<RevisionVariant>(row);
}

// A table whose rows each name the revision form the service follows.
template <class Row>
class DriveMountFreshnessTable : public DriveMountFreshnessTest, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        DriveMountFreshnessTest::SetUp();
        drive.setRevisionForm(revisionOf(this->GetParam()).form);
    }
};

// --- a file changed on the service ----------------------------------------------------------------------------

struct ContentChange {
    const char* name;
    // Changes Documents/a.txt (id `file`, "abc") on the service.
    std::function<void(testsupport::FakeDriveRoutes&, OtherDevice&, std::int64_t folder, std::int64_t file)> change;
    std::string contents;  // what a.txt holds afterwards
};

void PrintTo(const ContentChange& change, std::ostream* out) { *out << change.name; }

using DriveMountContentChangeTest = DriveMountFreshnessTable<std::tuple<ContentChange, RevisionVariant>>;

TEST_P(DriveMountContentChangeTest, CatAndStatShowTheNewContentsWithinSecondsOfTheSignal) {
    const auto documents = drive.addFolder(0, "Documents");
    const auto file = drive.addFile(documents, "a.txt", "abc");
    // Warm: the kernel now holds the entry, its attributes and its pages.
    ASSERT_EQ(contentsOf("Documents/a.txt"), "abc");
    ASSERT_EQ(sizeOf("Documents/a.txt"), "3");
    ASSERT_EQ(contentsOf("Documents/a.txt"), "abc");

    std::get<0>(GetParam()).change(drive, device, documents, file);
    signalWorkingSet();
    const auto& expected = std::get<0>(GetParam()).contents;
    const auto size = std::to_string(expected.size());
    EXPECT_TRUE(waitFor([&] { return contentsOf("Documents/a.txt") == expected && sizeOf("Documents/a.txt") == size; },
                        seenWithin))
        << contentsOf("Documents/a.txt") << " (" << sizeOf("Documents/a.txt") << " bytes)";
    EXPECT_EQ(shell("ls -1 " + at("Documents")).out, "a.txt\n");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DriveMountContentChangeTest,
    testing::Combine(testing::Values(
        ContentChange{"longerUnderTheSameId",
                      [](auto& drive, auto&, std::int64_t, std::int64_t file) {
                          drive.replaceContent(file, "abcdefgh", "r2");
                      },
                      "abcdefgh"},
        ContentChange{"ofTheSameSizeUnderTheSameId",
                      [](auto& drive, auto&, std::int64_t, std::int64_t file) { drive.replaceContent(file, "xyz", "r2"); },
                      "xyz"},
        ContentChange{"longerUploadedByAnotherDevice",
                      [](auto&, auto& device, std::int64_t folder, std::int64_t) {
                          ASSERT_NE(device.upload(folder, "a.txt", "abcdefgh"), 0);
                      },
                      "abcdefgh"},
        ContentChange{"ofTheSameSizeUploadedByAnotherDevice",
                      [](auto&, auto& device, std::int64_t folder, std::int64_t) {
                          ASSERT_NE(device.upload(folder, "a.txt", "xyz"), 0);
                      },
                      "xyz"},
        ContentChange{"emptiedByAnotherDevice",
                      [](auto&, auto& device, std::int64_t folder, std::int64_t) {
                          ASSERT_NE(device.upload(folder, "a.txt", ""), 0);
                      },
                      ""}),
                     testing::ValuesIn(revisionVariants())),
    [](const testing::TestParamInfo<std::tuple<ContentChange, RevisionVariant>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- a file renamed or removed on the service ------------------------------------------------------------------

struct NameChange {
    const char* name;
    std::function<void(OtherDevice&, std::int64_t file)> change;
    std::string listed;  // `ls -1 Documents` afterwards
};

void PrintTo(const NameChange& change, std::ostream* out) { *out << change.name; }

using DriveMountNameChangeTest = DriveMountFreshnessTable<std::tuple<NameChange, RevisionVariant>>;

TEST_P(DriveMountNameChangeTest, LsShowsItWithinSecondsOfTheSignal) {
    const auto documents = drive.addFolder(0, "Documents");
    const auto file = drive.addFile(documents, "a.txt", "abc");
    ASSERT_EQ(shell("ls -l " + at("Documents")).status, 0);
    ASSERT_EQ(contentsOf("Documents/a.txt"), "abc");

    const auto& change = std::get<0>(GetParam());
    change.change(device, file);
    signalWorkingSet();
    EXPECT_TRUE(waitFor([&] { return shell("ls -1 " + at("Documents")).out == change.listed; }, seenWithin))
        << shell("ls -1 " + at("Documents")).out;
    EXPECT_NE(shell("stat " + at("Documents/a.txt")).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DriveMountNameChangeTest,
    testing::Combine(
        testing::Values(NameChange{"renamed", [](auto& device, std::int64_t file) { device.rename(file, "b.txt"); },
                                   "b.txt\n"},
                        NameChange{"removed", [](auto& device, std::int64_t file) { device.remove(file); }, ""}),
        testing::ValuesIn(revisionVariants())),
    [](const testing::TestParamInfo<std::tuple<NameChange, RevisionVariant>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- an edit in place through the mount ------------------------------------------------------------------------

struct Edit {
    const char* name;
    const char* redirection;  // of sh
    std::string contents;     // of the file afterwards
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.name; }

class DriveMountEditTest : public DriveMountFreshnessTable<std::tuple<Edit, StorageVariant, RevisionVariant>> {
protected:
    void SetUp() override {
        DriveMountFreshnessTable::SetUp();
        std::get<StorageVariant>(GetParam()).set(storage);
    }
};

TEST_P(DriveMountEditTest, IsReadBackAndHeldOnceByTheService) {
    const auto& edit = std::get<0>(GetParam());
    const auto documents = drive.addFolder(0, "Documents");
    drive.addFile(documents, "note.txt", "avant\n");
    ASSERT_EQ(contentsOf("Documents/note.txt"), "avant\n");

    const auto written =
        shell("sh -c 'printf \"apr\\303\\250s\\n\" " + std::string(edit.redirection) + " \"$0\"' " +
              at("Documents/note.txt"));
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(contentsOf("Documents/note.txt"), edit.contents);
    EXPECT_EQ(sizeOf("Documents/note.txt"), std::to_string(edit.contents.size()));
    ASSERT_TRUE(settled());
    EXPECT_EQ(contentsOf("Documents/note.txt"), edit.contents);
    const auto held = named(documents, "note.txt");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(drive.uploadedContent(held[0].id), edit.contents);

    // The feed then tells of the replaced item and of the new one: the mount still shows one file.
    const auto runs = host->completedWorkingSetRuns("drive");
    signalWorkingSet();
    ASSERT_TRUE(waitFor([&] { return host->completedWorkingSetRuns("drive") > runs; }, 30s));
    EXPECT_EQ(shell("ls -1 " + at("Documents")).out, "note.txt\n");
    EXPECT_EQ(contentsOf("Documents/note.txt"), edit.contents);
    EXPECT_EQ(named(documents, "note.txt").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, DriveMountEditTest,
    testing::Combine(testing::Values(Edit{"replaced", ">", "apr\u00E8s\n"},
                                     Edit{"appended", ">>", "avant\napr\u00E8s\n"}),
                     testing::ValuesIn(storageVariants()), testing::ValuesIn(revisionVariants())),
    [](const testing::TestParamInfo<std::tuple<Edit, StorageVariant, RevisionVariant>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
               std::get<2>(info.param).name;
    });

// --- what did not change stays cached ---------------------------------------------------------------------------

using DriveMountBesideTest = DriveMountFreshnessTable<RevisionVariant>;

TEST_P(DriveMountBesideTest, AFileBesideAChangedOneKeepsItsCachedPagesAndIsNotFetchedAgain) {
    const auto kept = drive.addFile(0, "garde.bin", std::string(128 * 1024, 'g'));
    const auto changed = drive.addFile(0, "change.txt", "abc");
    ASSERT_EQ(contentsOf("garde.bin").size(), 128u * 1024);
    ASSERT_EQ(contentsOf("change.txt"), "abc");

    drive.replaceContent(changed, "abcdef", "r2");
    signalWorkingSet();
    ASSERT_TRUE(waitFor([&] { return contentsOf("change.txt") == "abcdef"; }, seenWithin));

    EXPECT_TRUE(allPagesCached(mount / "garde.bin"));
    EXPECT_EQ(contentsOf("garde.bin"), std::string(128 * 1024, 'g'));
    EXPECT_EQ(storage.count("GET", "/objects/" + std::to_string(kept)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Revisions, DriveMountBesideTest, testing::ValuesIn(revisionVariants()), revisionName);

// --- what an earlier build stored ----------------------------------------------------------------------------------

TEST_F(DriveMountFreshnessTest, AStoreOfAnEarlierLayoutIsEmptiedAtStartAndItsFilesAreReadAgainFromTheService) {
    const auto file = drive.addFile(0, "a.txt", "abc");
    ASSERT_EQ(contentsOf("a.txt"), "abc");
    const auto store = manager->dataFolder("drive") / "Host" / "Contents";
    manager->stopHosts();
    // An earlier build named what it stored by the revision alone and wrote no layout: its names look the same.
    ASSERT_TRUE(std::filesystem::remove(store / "layout"));
    ASSERT_FALSE(std::filesystem::is_empty(store / "Contents"));
    drive.replaceContent(file, "xyz", "r1");  // what a revision that stays whatever the contents would still name
    manager->startHosts();
    EXPECT_TRUE(std::filesystem::is_empty(store / "Contents"));
    EXPECT_EQ(contentsOf("a.txt"), "xyz");
    EXPECT_EQ(storage.count("GET", "/objects/" + std::to_string(file)), 2u);
}

}  // namespace

}  // namespace drivehost
