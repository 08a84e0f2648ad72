/*
 * Runs ordinary shell tools on a mounted drive and compares two sides: what the mount shows and
 * what the fake service holds. Tests seed the service through `drive`, act through `shell` on
 * paths made by `at`, then look the items up on the service. File contents reach it after the
 * command has returned, so those checks wait for `settled()` first, while folder creation, renames
 * and deletions are checked at once. Changes made on the service side are announced with
 * `signalWorkingSet()` and then polled for, and `server` faults stand for a failing or silent
 * service.
 */
#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"
#include "tests/drivehost/DriveMountFixture.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <map>
#include <sys/stat.h>
#include <string_view>

namespace drivehost {

namespace {

using testsupport::waitFor;

// The root has no dates on the service: it shows the time its mount started, not 1970.
TEST_F(DriveMountTest, TheRootShowsTheTimeOfItsMount) {
    const auto shown = shell("stat -c %Y " + at(""));
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Read after the stat, so a mount time cut to whole seconds cannot come out later than this
    // one.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto seconds = std::stoll(shown.out);
    EXPECT_LE(seconds, now);
    // Ten minutes leaves room for a slow start and still rules out a zero date.
    EXPECT_GT(seconds, now - 600);
}

// One long scenario in which each step builds on the files the earlier ones left, so the order
// matters. The ids kept in `documents`, `notes` and `uploaded` let later steps follow an item
// after its name or folder has changed.
TEST_F(DriveMountTest, PlainToolsListReadAndWriteTheDrive) {
    const auto documents = drive.addFolder(0, "Documents");
    drive.addFile(documents, "rapport.txt", "bonjour\n");
    const auto notes = drive.addFile(0, "notes.txt", "quelques notes");

    auto listing = shell("ls " + at(""));
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out, "Documents\nnotes.txt\n");

    auto size = shell("stat -c %s:%F " + at("notes.txt"));
    // "quelques notes" is 8 + 1 + 5 = 14 bytes, so the size is known before anything has read the
    // contents.
    EXPECT_EQ(size.out, "14:regular file\n");
    EXPECT_EQ(shell("stat -c %F " + at("Documents")).out, "directory\n");
    EXPECT_EQ(shell("cat " + at("Documents/rapport.txt")).out, "bonjour\n");

    // cp out, and cp in.
    ASSERT_EQ(shell("cp " + at("notes.txt") + " '" + (temp / "copie.txt").string() + "'").status, 0);
    EXPECT_EQ(readText(temp / "copie.txt"), "quelques notes");
    platform::files::writeAtomically(temp / "local.bin", std::string(300000, 'z'));
    auto copyIn = shell("cp '" + (temp / "local.bin").string() + "' " + at("Documents/nouveau.bin"));
    ASSERT_EQ(copyIn.status, 0) << copyIn.err;
    EXPECT_EQ(shell("cmp '" + (temp / "local.bin").string() + "' " + at("Documents/nouveau.bin")).status, 0)
        << "shown at once, before the service has it";
    // cp returns before the upload is done; without this wait the lookup below could find no item.
    ASSERT_TRUE(settled());
    auto uploaded = serviceChild(documents, "nouveau.bin");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(drive.uploadedContent(uploaded->id), std::string(300000, 'z'));
    EXPECT_EQ(shell("stat -c %s " + at("Documents/nouveau.bin")).out, "300000\n");
    EXPECT_EQ(shell("cmp '" + (temp / "local.bin").string() + "' " + at("Documents/nouveau.bin")).status, 0);

    // A new empty file is created too.
    ASSERT_EQ(shell("touch " + at("vide.txt")).status, 0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(serviceChild(0, "vide.txt"));

    // Overwriting a file hands the new contents over with the version it was read at.
    ASSERT_EQ(shell("cp '" + (temp / "copie.txt").string() + "' " + at("Documents/rapport.txt")).status, 0);
    ASSERT_TRUE(settled());
    // Gathers every child with that name instead of following the old id, since an upload may make
    // a new item. Comparing with a one-element list also fails if a second rapport.txt was left
    // beside the first.
    std::vector<std::optional<std::string>> rewritten;
    for (const auto& item : drive.children(documents))
        if (item.name == "rapport.txt") rewritten.push_back(drive.uploadedContent(item.id));
    EXPECT_EQ(rewritten, std::vector<std::optional<std::string>>{"quelques notes"});
    EXPECT_EQ(shell("cat " + at("Documents/rapport.txt")).out, "quelques notes");

    // mv: a rename, then a move.
    ASSERT_EQ(shell("mv " + at("notes.txt") + " " + at("renomme.txt")).status, 0);
    // No settling before this check: mv must not return until the service has the new name.
    // Finding it under the same id shows that the item was renamed, not copied and deleted.
    EXPECT_EQ(drive.item(notes)->name, "renomme.txt");
    ASSERT_EQ(shell("mv " + at("renomme.txt") + " " + at("Documents/")).status, 0);
    EXPECT_EQ(drive.item(notes)->parent, documents);
    EXPECT_EQ(shell("cat " + at("Documents/renomme.txt")).out, "quelques notes");
    EXPECT_NE(shell("stat " + at("renomme.txt")).status, 0);

    // mkdir, rmdir (only when empty), rm.
    ASSERT_EQ(shell("mkdir " + at("Projets")).status, 0);
    auto projects = serviceChild(0, "Projets");
    ASSERT_TRUE(projects);
    EXPECT_TRUE(projects->isFolder);
    auto notEmpty = shell("rmdir " + at("Documents"));
    EXPECT_NE(notEmpty.status, 0);
    EXPECT_NE(notEmpty.err.find("not empty"), std::string::npos) << notEmpty.err;
    ASSERT_EQ(shell("rmdir " + at("Projets")).status, 0);
    // A deleted item can still be looked up by its id, so the test reads its `deleted` mark
    // instead of expecting it to be absent.
    EXPECT_TRUE(drive.item(projects->id)->deleted);
    ASSERT_EQ(shell("rm " + at("Documents/nouveau.bin")).status, 0);
    EXPECT_TRUE(drive.item(uploaded->id)->deleted);
    EXPECT_EQ(shell("ls " + at("")).out, "Documents\nvide.txt\n");
}

TEST_F(DriveMountTest, AChangeOnTheServiceAppearsAfterAWorkingSetSignal) {
    drive.addFile(0, "ancien.txt", "ancien");
    // Lists the folder before the change, so the new file has to show up in a folder the mount has
    // already read.
    ASSERT_EQ(shell("ls " + at("")).out, "ancien.txt\n");

    drive.addFile(0, "distant.txt", "du service");
    signalWorkingSet();
    EXPECT_TRUE(
        waitFor([&] { return shell("ls " + at("")).out == "ancien.txt\ndistant.txt\n"; }, std::chrono::seconds(30)));
    EXPECT_EQ(shell("cat " + at("distant.txt")).out, "du service");
}

// The working set turns every half minute; a turn that finds nothing new writes nothing.
TEST_F(DriveMountTest, AQuietWorkingSetTurnRewritesNoFile) {
    drive.addFile(0, "ancien.txt", "ancien");
    // Signals one turn and waits for it to finish. The count is read before the signal, so a turn
    // that ends quickly is still noticed; the result is false after 30 seconds.
    const auto turn = [&] {
        const auto runs = host->completedWorkingSetRuns("drive");
        signalWorkingSet();
        return waitFor([&] { return host->completedWorkingSetRuns("drive") > runs; }, std::chrono::seconds(30));
    };
    const auto anchorAndSettings = [&] {
        std::map<std::string, ino_t> files;  // a file written again is a new inode: writes are atomic renames
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
            const auto name = entry.path().filename().string();
            struct stat info {};
            if ((name == "working-set-anchor" || name == "settings.json") && ::stat(entry.path().c_str(), &info) == 0)
                files[entry.path().string()] = info.st_ino;
        }
        return files;
    };
    // These turns take in the file added above, so its writes are over before the snapshot.
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    const auto before = anchorAndSettings();
    // Without this, two empty snapshots would compare equal and the test would pass having watched
    // nothing.
    ASSERT_GE(before.size(), 2u);
    ASSERT_TRUE(turn());
    EXPECT_EQ(anchorAndSettings(), before);

    // The opposite case: a real change must alter the snapshot, which proves that the comparison
    // can see a write.
    drive.addFile(0, "distant.txt", "du service");
    ASSERT_TRUE(turn());
    EXPECT_NE(anchorAndSettings(), before) << "a change moves the anchor and the feed's cursor";
}

// A signed-out or unreachable Drive fails every turn of its working set: the log tells the change only.
TEST_F(DriveMountTest, AWorkingSetThatKeepsFailingIsLoggedOnceThenOnceWhenItFollowsAgain) {
    platform::log::CapturingSink logs;
    const auto lines = [&](std::string_view text) {
        int count = 0;
        for (const auto& line : logs.lines()) count += line.message.find(text) != std::string::npos;
        return count;
    };
    server.addFault("GET", testsupport::PathMatch::regex(".*/drive/changes.*"),
                    testsupport::Fault::status(500).always());
    // Waits for request number `turn` before signalling again, so the signals cannot merge into a
    // single turn and at least three requests meet the fault.
    for (std::size_t turn = 1; turn <= 3; ++turn) {
        signalWorkingSet();
        ASSERT_TRUE(waitFor([&] { return server.requestsTo("GET", "/api/v1/drive/changes").size() >= turn; },
                            std::chrono::seconds(30)));
    }
    server.clearFaults();
    const auto runs = host->completedWorkingSetRuns("drive");
    signalWorkingSet();
    // Waits for a completed run, because a request seen by the server would not show that its
    // answer had been handled.
    ASSERT_TRUE(waitFor([&] { return host->completedWorkingSetRuns("drive") > runs; }, std::chrono::seconds(30)));
    EXPECT_EQ(lines("working set changes failed"), 1);
    EXPECT_EQ(lines("working set changes follow again"), 1);
}

// A stop cuts short a turn that waits for the service (at every sign-out): that is no failure to log.
TEST_F(DriveMountTest, AStopWhileAWorkingSetTurnWaitsForTheServiceLogsNoFailure) {
    platform::log::CapturingSink logs;
    // The delay is longer than the 30-second wait below, so the turn is still held when the domain
    // is removed.
    server.addFault("GET", testsupport::PathMatch::regex(".*/drive/changes.*"),
                    testsupport::Fault::delay(std::chrono::seconds(60)).always());
    signalWorkingSet();
    // The request must have arrived before the removal; otherwise no turn would be waiting and the
    // test would prove nothing.
    ASSERT_TRUE(waitFor([&] { return !server.requestsTo("GET", "/api/v1/drive/changes").empty(); },
                        std::chrono::seconds(30)));
    manager->removeDomain("drive");
    for (const auto& line : logs.lines())
        EXPECT_EQ(line.message.find("working set changes failed"), std::string::npos) << line.message;
}

TEST_F(DriveMountTest, NamesThatCannotBeFileNamesAppearUnderSafeForms) {
    drive.addFile(0, "a/b.txt", "slash");
    drive.addFile(0, "..", "dots");
    drive.addFile(0, "double.txt", "un");
    const auto second = drive.addFile(0, "double.txt", "deux");

    const auto secondName = "double\u201B" + std::to_string(second) + ".txt";
    // The order is by bytes: "double.txt" precedes its twin because '.' is lower than the first
    // byte of U+201B, and the full-width dots come last.
    EXPECT_EQ(shell("ls " + at("")).out, "a\uFF0Fb.txt\ndouble.txt\n" + secondName + "\n\uFF0E\uFF0E\n");
    EXPECT_EQ(shell("cat " + at("a\uFF0Fb.txt")).out, "slash");
    EXPECT_EQ(shell("cat " + at("\uFF0E\uFF0E")).out, "dots");
    EXPECT_EQ(shell("cat " + at("double.txt")).out, "un");
    EXPECT_EQ(shell("cat " + at(secondName)).out, "deux");

    // A name typed in its safe form reaches the service as the name it stands for.
    ASSERT_EQ(shell("mkdir " + at("x\uFF0Fy")).status, 0);
    EXPECT_TRUE(serviceChild(0, "x/y"));
}

TEST_F(DriveMountTest, TrashFoldersAndProtectedFoldersAreRefused) {
    drive.addFolder(0, "Prot\u00E9g\u00E9", true);
    auto trash = shell("mkdir " + at(".Trash-0"));
    EXPECT_NE(trash.status, 0);
    EXPECT_NE(trash.err.find("not permitted"), std::string::npos) << trash.err;
    // The refusal must happen before anything is sent, so the service has no such folder.
    EXPECT_FALSE(serviceChild(0, ".Trash-0"));

    auto locked = shell("ls " + at("Prot\u00E9g\u00E9"));
    EXPECT_NE(locked.status, 0);
    EXPECT_NE(locked.err.find("Permission denied"), std::string::npos) << locked.err;
}

TEST_F(DriveMountTest, ASilentServiceGivesErrorsWithinTheTimeOutAndUnmountsCleanly) {
    drive.addFile(0, "notes.txt", "quelques notes");
    ASSERT_EQ(shell("ls " + at("")).out, "notes.txt\n");

    // Matches every method and path, and five minutes is meant to outlast the mount's own limit,
    // so the errors below come from that limit and not from a late answer.
    server.addFault("*", testsupport::PathMatch::regex(".*"),
                    testsupport::Fault::delay(std::chrono::minutes(5)).always());
    auto read = shell("cat " + at("notes.txt"));
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.err.find("timed out"), std::string::npos) << read.err;
    auto made = shell("mkdir " + at("Nouveau"));
    EXPECT_NE(made.status, 0);
    EXPECT_NE(made.err.find("timed out"), std::string::npos) << made.err;
    // TearDown removes the domain and checks that nothing stays mounted.
}

TEST_F(DriveMountTest, RemovingTheDomainUnmountsAndDeletesItsLocalData) {
    drive.addFile(0, "notes.txt", "quelques notes");
    // Reading the file brings its contents here, so there is local data for the removal to delete.
    ASSERT_EQ(shell("cat " + at("notes.txt")).out, "quelques notes");
    const auto data = manager->dataFolder("drive");
    ASSERT_TRUE(std::filesystem::exists(data / "Host" / "Contents"));
    EXPECT_TRUE(host->isServing("drive"));

    // Nothing is polled afterwards: the unmount and both deletions must be complete when this call
    // returns.
    manager->removeDomain("drive");
    EXPECT_FALSE(host->isServing("drive"));
    EXPECT_FALSE(isMounted(mount));
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_FALSE(std::filesystem::exists(mount));
}

}  // namespace

}  // namespace drivehost
