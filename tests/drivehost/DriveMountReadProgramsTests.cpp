// Real programs on the mount, against the storage hosts that matter to them:
// sha256sum of files of every size around the first megabyte, eight
// sha256sum of one large file at once, tar of a folder (exit 0, nothing
// "shrank", the archive holds the bytes). Where the host replaces its objects,
// each file's head is read first (a file manager's look), so the programs read
// after the first request: each file is then one object whole, the first one
// (when that look took it all) or the second; a program that itself spans a
// replacement gets a right sum or an error, never a wrong sum.

#include "tests/drivehost/DriveStorageHostVariants.h"

#include <map>
#include <set>
#include <sstream>

namespace drivehost {

namespace {

// A body cut off without Content-Length and without a validator: only the item's size tells it is short.
const StorageHostVariant variants[] = {
    {"EntityTagAndDate", {}},
    {"NoValidators", {.validators = Validators::none}},
    {"RangesIgnored", {.ranges = Ranges::ignored}},
    {"ReplacedBetweenRequests", {.replacedAfterFirstGet = true}},
    {"ClosedMidBody", {.validators = Validators::none, .closeAfter = 65536, .closeDelimited = true}},
};

// sha256sum's output: the sum of each file, by the name it was given.
std::map<std::string, std::string> sums(const std::string& output) {
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 66) found[line.substr(66)] = line.substr(0, 64);
    return found;
}

class DriveMountReadProgramsTest : public StorageHostMountTest {
protected:
    bool replaces() const { return GetParam().behaviour.replacedAfterFirstGet; }

    // Adds a file; gives the sums a program reading it later may get: of one object whole.
    std::set<std::string> add(std::int64_t folder, const std::string& name, std::size_t size, int seed) {
        const auto content = contentOf(size, seed);
        drive.addFile(folder, name, content);
        if (!replaces()) return {sha256(content)};
        return {sha256(content), sha256(testsupport::FakeStorageHost::replacement(content))};
    }

    // Where the host replaces objects, each file's first request comes before the programs.
    void lookAtHeads(const std::string& paths) {
        if (!replaces()) return;
        const auto looked = shell("sh -c 'for file; do head -c 1 \"$file\" >/dev/null || exit 1; done' sh " + paths);
        ASSERT_EQ(looked.status, 0) << looked.err;
    }
};

TEST_P(DriveMountReadProgramsTest, ShaSumOfEverySizeAndEightShaSumsOfOneLargeFileAtOnce) {
    std::map<std::string, std::set<std::string>> expected;
    const std::size_t sizes[] = {0, megabyte - 1, megabyte + 1, 3 * megabyte};
    std::string paths;
    for (const auto size : sizes) {
        const auto name = "size-" + std::to_string(size) + ".bin";
        expected[(mount / name).string()] = add(0, name, size, static_cast<int>(expected.size()));
        paths += " " + at(name);
    }
    const auto large = add(0, "large.bin", 20 * megabyte, 9);
    lookAtHeads(paths + " " + at("large.bin"));

    const auto each = shell("sha256sum" + paths);
    EXPECT_EQ(each.status, 0) << each.err;
    const auto found = sums(each.out);
    EXPECT_EQ(found.size(), expected.size()) << each.out;
    for (const auto& [path, sum] : found) EXPECT_TRUE(expected[path].contains(sum)) << path;

    const auto eight =
        shell("sh -c 'for reader in 1 2 3 4 5 6 7 8; do sha256sum \"$0\" & done; wait' " + at("large.bin"));
    EXPECT_EQ(eight.err, "");
    std::istringstream lines(eight.out);
    std::string line;
    std::multiset<std::string> got;
    while (std::getline(lines, line)) got.insert(line.substr(0, 64));
    // All eight read the one download: the same object whole.
    ASSERT_EQ(got.size(), 8u) << eight.out;
    EXPECT_EQ(got.count(*got.begin()), 8u) << eight.out;
    EXPECT_TRUE(large.contains(*got.begin())) << eight.out;
}

TEST_P(DriveMountReadProgramsTest, TarOfAFolderExitsZeroAndHoldsEveryFileWhole) {
    const auto folder = drive.addFolder(0, "dossier");
    const std::map<std::string, std::set<std::string>> expected = {
        {"vide.txt", add(folder, "vide.txt", 0, 1)},
        {"note.txt", add(folder, "note.txt", 3000, 2)},
        {"photo.jpg", add(folder, "photo.jpg", 200 * 1024, 3)},
        {"juste-au-dessus.bin", add(folder, "juste-au-dessus.bin", megabyte + 1, 4)},
        {"video.mp4", add(folder, "video.mp4", 3 * megabyte / 2, 5)},
    };
    std::string paths;
    for (const auto& [name, sums] : expected) paths += " " + at("dossier/" + name);
    lookAtHeads(paths);

    const auto archive = temp / "dossier.tar";
    const auto packed = shell("tar cf '" + archive.string() + "' -C " + at("") + " dossier");
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err.find("shrank"), std::string::npos) << packed.err;
    EXPECT_EQ(packed.err, "");
    const auto unpacked = temp / "unpacked";
    std::filesystem::create_directories(unpacked);
    ASSERT_EQ(shell("tar xf '" + archive.string() + "' -C '" + unpacked.string() + "'").status, 0);
    for (const auto& [name, sums] : expected)
        EXPECT_TRUE(sums.contains(sha256(readText(unpacked / "dossier" / name)))) << name;
}

TEST_P(DriveMountReadProgramsTest, AShaSumThatSpansAReplacementIsRightOrAnErrorNeverWrong) {
    if (!replaces()) GTEST_SKIP() << "this host keeps its objects";
    const auto content = contentOf(3 * megabyte, 1);
    drive.addFile(0, "spanned.bin", content);
    const auto replaced = sha256(testsupport::FakeStorageHost::replacement(content));
    const auto first = shell("sha256sum " + at("spanned.bin"));
    if (first.status == 0) {
        EXPECT_TRUE(first.out.starts_with(sha256(content)) || first.out.starts_with(replaced)) << first.out;
    } else {
        EXPECT_NE(first.err.find("Input/output error"), std::string::npos) << first.err;
        EXPECT_EQ(first.out, "");
        const auto again = shell("sha256sum " + at("spanned.bin"));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(again.out.starts_with(replaced)) << again.out;
    }
}

INSTANTIATE_TEST_SUITE_P(StorageHosts, DriveMountReadProgramsTest, ::testing::ValuesIn(variants), variantName);

}  // namespace

}  // namespace drivehost
