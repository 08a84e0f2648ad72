// Folders read through the mount: a long listing asks the service for its
// pages and nothing per entry, its first entries reach the program while the
// later pages come, and a page the service fails ends the reading with an
// error instead of a shorter folder.

#include "tests/drivehost/DriveMountFixture.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <vector>

namespace drivehost {

namespace {

constexpr const char* listingPath = "/api/v1/drive/items";

// The names `ls -1` prints for `count` files "f10000.txt"... (in order).
std::string fileNames(int count) {
    std::string names;
    for (int index = 0; index < count; ++index) names += "f" + std::to_string(10000 + index) + ".txt\n";
    return names;
}

class DriveMountListingTest : public DriveMountTest {
protected:
    // A folder "Dossier" of `count` files, its parent already listed by the mount.
    std::int64_t folderOf(int count) {
        const auto folder = drive.addFolder(0, "Dossier");
        for (int index = 0; index < count; ++index)
            drive.addFile(folder, "f" + std::to_string(10000 + index) + ".txt", std::string(index % 7, 'x'));
        EXPECT_EQ(shell("stat " + at("Dossier")).status, 0);
        return folder;
    }

    // The folder's first page is served, every later request for a page fails.
    void failPagesAfterTheFirst() {
        server.addFault("GET", listingPath, testsupport::Fault::delay(std::chrono::milliseconds(0)).times(1));
        server.addFault("GET", listingPath, testsupport::Fault::status(500, R"({"error":"internal"})").always());
    }
};

TEST_F(DriveMountListingTest, LongListingALargeFolderAsksTheServiceForItsPagesAndNothingPerEntry) {
    constexpr int count = 1500;
    drive.setPageSize(100);
    const auto folder = folderOf(count);
    server.clearLog();

    const auto listed = shell("ls -l " + at("Dossier") + " | tail -n +2 | awk '{print $9}'");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, fileNames(count));
    std::set<std::string> pages;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method + " " + request.path, std::string("GET ") + listingPath) << request.query;
        EXPECT_EQ(request.param("parent"), std::to_string(folder)) << request.query;
        pages.insert(request.query);
    }
    EXPECT_EQ(pages.size(), static_cast<std::size_t>(count / 100));
    EXPECT_EQ(server.requests().size(), pages.size());

    // Listed again: from what the mount and the kernel hold, without asking the service.
    server.clearLog();
    ASSERT_EQ(shell("ls -l " + at("Dossier")).status, 0);
    EXPECT_TRUE(server.requests().empty());
}

// The program gets the first page's entries although the listing never ends well: they came before its end.
TEST_F(DriveMountListingTest, TheFirstEntriesComeBeforeTheLaterPagesAndAFailedPageEndsTheReadingWithItsError) {
    drive.setPageSize(10);
    folderOf(30);
    failPagesAfterTheFirst();

    DIR* folder = ::opendir((mount / "Dossier").c_str());
    ASSERT_NE(folder, nullptr) << std::strerror(errno);
    std::vector<std::string> names;
    errno = 0;
    while (const auto* entry = ::readdir(folder)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(folder);
    EXPECT_NE(error, 0) << "the reading ended as if the folder were whole";
    EXPECT_EQ(names.size(), 10u);
}

TEST_F(DriveMountListingTest, AFolderWhoseListingFailedIsNotShownShorterAndIsListedWholeOnceTheServiceAnswers) {
    drive.setPageSize(10);
    folderOf(30);
    failPagesAfterTheFirst();

    const auto failed = shell("ls -1 " + at("Dossier"));
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("reading directory"), std::string::npos) << failed.err;
    // Still failing: the next reading fails too instead of showing the first page as the whole folder.
    const auto again = shell("ls -1 " + at("Dossier"));
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err, "");

    server.clearFaults();
    const auto whole = shell("ls -1 " + at("Dossier"));
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, fileNames(30));
}

// A folder longer than one page is listed as it is read, every entry with its attributes.
TEST_F(DriveMountTest, AFolderOfManyPagesShowsEveryEntryWithItsSize) {
    drive.setPageSize(7);
    const auto folder = drive.addFolder(0, "Dossier");
    std::string expected;
    for (int index = 0; index < 30; ++index) {
        const auto name = "f" + std::to_string(100 + index) + ".txt";
        drive.addFile(folder, name, std::string(static_cast<std::size_t>(index), 'x'));
        expected += std::to_string(index) + " " + name + "\n";
    }
    const auto listed = shell("ls -l " + at("Dossier") + " | tail -n +2 | awk '{print $5, $9}'");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, expected);
    EXPECT_EQ(shell("ls -a " + at("Dossier") + " | head -2").out, ".\n..\n");
}

}  // namespace

}  // namespace drivehost
