/*
 * Stops the Drive's host at awkward moments and checks that it ends in time and that no write is
 * lost. Most tests write through the mounted folder, stop the host or make the service fail, then
 * start the host again on the same data folder, where unsent writes are kept under "Host/Saves".
 * From there a save goes one of two ways: to the service once it accepts uploads, or into a folder
 * beside the mount point when it has no record or its domain is removed. Order matters throughout:
 * files planted by hand are written while the host is stopped, and faults are set before the
 * action they must meet.
 */
#include "Platform/Encoding/Base64.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/FileProvider/Supervisor/FuseProcessHost.h"
#include "Platform/Files/Files.h"
#include "tests/drivehost/DriveMountFixture.h"
#include "tests/support/WaitFor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace drivehost {

namespace {

using testsupport::waitFor;
using namespace std::chrono_literals;

// A program whose working folder is `folder`, waiting until it is killed.
class ProgramIn {
public:
    // The change of folder is made in the child, just before it becomes "sleep", so the test's own
    // working folder stays where it is. posix_spawnp returns its error number directly; a failed
    // start is remembered as 0, which running() reports as not running.
    explicit ProgramIn(const std::filesystem::path& folder) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const char* arguments[] = {"sleep", "600", nullptr};
        if (posix_spawnp(&process_, "sleep", &actions, nullptr, const_cast<char* const*>(arguments), environ) != 0)
            process_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The guard matters: kill() with process 0 would signal the test's whole process group. After
    // the kill, waitpid() collects the child, which would otherwise remain as a zombie until the
    // tests end.
    ~ProgramIn() {
        if (process_ <= 0) return;
        ::kill(process_, SIGKILL);
        int status = 0;
        waitpid(process_, &status, 0);
    }
    // Signal 0 is not delivered; it only asks whether the process exists.
    bool running() const { return process_ > 0 && ::kill(process_, 0) == 0; }

private:
    pid_t process_ = 0;
};

// O_CLOEXEC keeps the descriptor out of programs started later, so a file is held by the test
// alone. The mode counts only when O_CREAT is among the flags.
int openIn(const std::filesystem::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0600); }

// A short write counts as a failure: it is not continued.
bool writeAll(int descriptor, const std::string& text) {
    return ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Environment variables set for one test, as they were afterwards.
class ScopedEnvironment {
public:
    // The old value is copied before setenv() runs, as the pointer from getenv() may not outlive
    // the change. A variable that was not set is saved as nullopt, so that it is unset again
    // afterwards and not left empty.
    explicit ScopedEnvironment(std::map<std::string, std::string> values) {
        for (const auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            saved_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// An open file and a working folder each keep a mount busy, and an ordinary unmount is refused
// while either is there. Both are still held after the stop, so the host cannot have succeeded by
// waiting for them.
TEST_F(DriveMountTest, TheHostStopsWithinItsBoundWhileAFileAndAWorkingFolderAreHeld) {
    drive.addFile(drive.addFolder(0, "Documents"), "rapport.txt", "bonjour\n");
    const int held = openIn(mount / "Documents" / "rapport.txt", O_RDONLY);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const ProgramIn program(mount / "Documents");
    ASSERT_TRUE(program.running());

    // Captured around the stop alone, and ended before the checks, so their own messages are not
    // swallowed.
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    host->stop("drive");
    const auto took = std::chrono::steady_clock::now() - start;
    const auto printed = testing::internal::GetCapturedStderr();

    EXPECT_LT(took, fp::FuseFileSystem::stopBound);
    // Only what a user can act on: the mount was taken away already, nothing is unmounted by path.
    EXPECT_EQ(printed.find("failed to unmount"), std::string::npos) << printed;
    EXPECT_FALSE(isMounted(mount));
    // The stop must not free the mount by ending the programs that use it.
    EXPECT_TRUE(program.running());
    // The connection is gone: the held file answers an error at once instead of waiting.
    char byte = 0;
    EXPECT_EQ(::read(held, &byte, 1), -1);
    EXPECT_EQ(errno, ENOTCONN);
    ::close(held);
}

// One new file and one existing file emptied and rewritten, because a save has to remember which
// of the two it is: the first becomes a new item, the second new contents of "notes.txt".
TEST_F(DriveMountTest, WritesStillOpenWhenTheHostStopsAreKeptAndHandedOverAtTheNextStart) {
    drive.addFile(0, "notes.txt", "ancien");
    ASSERT_EQ(shell("ls " + at("")).out, "notes.txt\n");
    const int created = openIn(mount / "nouveau.txt", O_CREAT | O_WRONLY);
    const int changed = openIn(mount / "notes.txt", O_WRONLY | O_TRUNC);
    ASSERT_GE(created, 0) << std::strerror(errno);
    ASSERT_GE(changed, 0) << std::strerror(errno);
    ASSERT_TRUE(writeAll(created, "nouveau contenu"));
    ASSERT_TRUE(writeAll(changed, "contenu chang\u00E9"));

    // The host stops before either descriptor is closed, so what is kept cannot depend on a close
    // having been seen.
    host->stop("drive");
    ::close(created);
    ::close(changed);
    const auto data = manager->dataFolder("drive");
    EXPECT_EQ(keptWrites(data), 2u);
    EXPECT_FALSE(serviceChild(0, "nouveau.txt"));

    // The same data folder as before: the kept writes are found there.
    host->start({"drive", "orvessa"}, mount, data);
    // Shown at once, as the service will have them.
    EXPECT_EQ(shell("cat " + at("nouveau.txt")).out, "nouveau contenu");
    EXPECT_EQ(shell("cat " + at("notes.txt")).out, "contenu chang\u00E9");
    EXPECT_TRUE(serviceHolds(0, "nouveau.txt", "nouveau contenu"));
    EXPECT_TRUE(serviceHolds(0, "notes.txt", "contenu chang\u00E9"));
    EXPECT_TRUE(settled());
    // Listed once everything has been sent: each name appears once, with no second copy of the
    // file that was changed.
    EXPECT_EQ(shell("ls " + at("")).out, "notes.txt\nnouveau.txt\n");
}

// Two starts after the stop: in the first the service refuses the upload, in the second it takes
// it. The unreadable record lies beside the save throughout and must neither block it nor be
// deleted.
TEST_F(DriveMountTest, AKeptSaveStaysUntilTheServiceTakesItAndAnUnreadableRecordStaysWhereItIs) {
    ASSERT_EQ(shell("ls " + at("")).out, "");
    const int created = openIn(mount / "brouillon.txt", O_CREAT | O_WRONLY);
    ASSERT_GE(created, 0) << std::strerror(errno);
    ASSERT_TRUE(writeAll(created, "\u00E0 garder"));
    host->stop("drive");
    ::close(created);
    const auto data = manager->dataFolder("drive");
    platform::files::writeAtomically(data / "Host" / "Saves" / "illisible.json", "{pas du JSON");

    // The service fails the upload: the save stays for the start after.
    server.addFault("POST", testsupport::PathMatch::regex(".*/drive/uploads"),
                    testsupport::Fault::status(503, R"({"error":"maintenance"})").always());
    host->start({"drive", "orvessa"}, mount, data);
    // Without this wait the host could be stopped before it had tried to send anything, and the
    // refusal would go untested.
    EXPECT_TRUE(
        waitFor([&] { return !server.requestsTo("POST", "/api/v1/drive/uploads").empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(shell("cat " + at("brouillon.txt")).out, "\u00E0 garder");
    host->stop("drive");
    // The refused save and the unreadable record count alike, which makes 2; once the save is
    // sent, the count falls to 1.
    EXPECT_EQ(keptWrites(data), 2u);
    EXPECT_FALSE(serviceChild(0, "brouillon.txt"));

    // The fault answers every upload until it is cleared, so this has to come before the start
    // that must succeed.
    server.clearFaults();
    host->start({"drive", "orvessa"}, mount, data);
    EXPECT_TRUE(serviceHolds(0, "brouillon.txt", "\u00E0 garder"));
    EXPECT_TRUE(waitFor([&] { return keptWrites(data) == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(std::filesystem::exists(data / "Host" / "Saves" / "illisible.json"));
}

// A save is what the program wrote between its open and its close: an fsync
// keeps it here, and the service gets it once, whole, after the close.
TEST_F(DriveMountTest, AFileKeptWhileTheServiceIsDownIsSentWholeAfterItsCloseAndLeavesNothingBehind) {
    ASSERT_EQ(shell("ls " + at("")).out, "");
    server.addFault("POST", testsupport::PathMatch::regex(".*/drive/uploads"), testsupport::Fault::drop().always());
    const int file = openIn(mount / "journal.txt", O_CREAT | O_WRONLY);
    ASSERT_GE(file, 0) << std::strerror(errno);
    ASSERT_TRUE(writeAll(file, "premier jet"));
    // The service drops each upload at this point, so a 0 here can only mean that the bytes are
    // kept on this machine.
    EXPECT_EQ(::fsync(file), 0) << "kept: the service is not waited for";
    const auto data = manager->dataFolder("drive");
    EXPECT_EQ(keptWrites(data), 1u);

    server.clearFaults();
    // Written through the same descriptor, so it follows the first part. The service must end up
    // with both, not with the part that was there at the fsync.
    ASSERT_TRUE(writeAll(file, ", puis la suite"));
    EXPECT_EQ(::close(file), 0);
    EXPECT_TRUE(serviceHolds(0, "journal.txt", "premier jet, puis la suite"));
    EXPECT_TRUE(settled());
    EXPECT_EQ(drive.uploads().size(), 0u) << "no upload left half done";
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(data / "Host" / "Saves"); }));
    EXPECT_FALSE(std::filesystem::exists(mount.parent_path() / "orvessa (fichiers non envoyés)"));
}

// Contents whose record was never finished have no name or folder to be sent to. They are put
// beside the mount point under a name made from the first eight characters of their identifier,
// here 0C0FFEE5.
TEST_F(DriveMountTest, ContentsOfASaveCutShortGoWhereTheUserSeesThem) {
    host->stop("drive");
    // The host ended between a save's contents and its record.
    const auto data = manager->dataFolder("drive");
    const auto saves = data / "Host" / "Saves";
    platform::files::ensurePrivateDirectory(saves);
    platform::files::writeAtomically(saves / "0C0FFEE5-1111-4222-8333-444455556666-7.contents", "sans fiche");
    // A record cut off in the middle of its JSON and still under its temporary name: it must not
    // pass for the record of the contents above.
    platform::files::writeAtomically(saves / "0C0FFEE5-1111-4222-8333-444455556666.json.tmp", "{\"ident");

    host->start({"drive", "orvessa"}, mount, data);
    const auto adopted = mount.parent_path() / "orvessa (fichiers non envoyés)" / "fichier récupéré 0C0FFEE5";
    EXPECT_TRUE(waitFor([&] { return readText(adopted) == "sans fiche"; }));
    // Exactly one notice: the leftover record does not cause another.
    EXPECT_TRUE(waitFor([&] { return notifications->requests().size() == 1; }));
    EXPECT_NE(notifications->requests().at(0).body.find("fichier récupéré 0C0FFEE5"), std::string::npos);
}

// Writes kept by the host's earlier form (a folder "Unsent" of Base64 records) are saves like any other.
TEST_F(DriveMountTest, WritesKeptByTheEarlierFormOfTheHostAreSentAndThoseWithoutARecordSetAside) {
    // The older folder holds two sets of contents: one has a record and must reach the service,
    // the other has none and must be set aside.
    const auto documents = drive.addFolder(0, "Documents");
    host->stop("drive");
    const auto data = manager->dataFolder("drive");
    const auto unsent = data / "Host" / "Unsent";
    platform::files::ensurePrivateDirectory(unsent);
    const std::string id = "7E57AB1E-1111-4222-8333-444455556666";
    // "lettre.txt", a new file of folder `documents`: every text is Base64, the versions empty.
    const auto base64 = [](const std::string& text) { return platform::base64::encode(text); };
    platform::files::writeAtomically(unsent / (id + ".contents"), "d\u00E9j\u00E0 gard\u00E9");
    // The record is paired with its contents by the identifier in the file name. The parent is the
    // folder's number written as text, then encoded.
    platform::files::writeAtomically(unsent / (id + ".json"),
                                     R"({"identifier":"","parent":")" + base64(std::to_string(documents)) +
                                         R"(","name":")" + base64("lettre.txt") +
                                         R"(","contentVersion":"","metadataVersion":""})");
    platform::files::writeAtomically(unsent / "0DDBA11E-1111-4222-8333-444455556666.contents", "orpheline");

    host->start({"drive", "orvessa"}, mount, data);
    EXPECT_TRUE(serviceHolds(documents, "lettre.txt", "d\u00E9j\u00E0 gard\u00E9"));
    EXPECT_EQ(readText(mount.parent_path() / "orvessa (fichiers non envoyés)" / "fichier récupéré 0DDBA11E"),
              "orpheline");
    // The older folder goes away once both its entries are dealt with, so a later start cannot
    // take them up a second time.
    EXPECT_FALSE(std::filesystem::exists(unsent));
    EXPECT_TRUE(settled());
}

// A sign-out, a key the service refuses, the Drive's removal: what the service does not have yet is never deleted
// with the domain's data; it goes beside the mount point, and the user is told once.
TEST_F(DriveMountTest, SavesPendingWhenTheDriveIsRemovedAreMovedBesideTheMountPointAndTold) {
    const struct {
        const char* name;
        testsupport::Fault fault;
    } cases[] = {
        {"the key refused", testsupport::Fault::status(401, R"({"error":"unauthorized"})").always()},
        {"the service down", testsupport::Fault::drop().always()},
    };
    // Both rounds use the same manager, service and folder for unsent files, so each names its
    // documents folder after its case: without that, the second round would find the files the
    // first one set aside.
    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        manager->addDomain({"drive", "orvessa"});
        mount = *manager->userVisibleRoot("drive");
        const auto folder = drive.addFolder(0, std::string("Documents ") + name);
        drive.addFile(folder, "notes.txt", "ancien");
        const auto documents = mount / (std::string("Documents ") + name);
        ASSERT_EQ(readText(documents / "notes.txt"), "ancien");
        server.addFault("POST", testsupport::PathMatch::regex(".*/drive/uploads"), fault);
        // The folder is passed to the inner shell as $0, which keeps its spaces out of the quoted
        // script. Both files are written and closed when the command returns, and printf adds no
        // line end, so the contents compare exactly.
        ASSERT_EQ(shell("sh -c 'printf nouveau > \"$0/nouveau.txt\"; printf chang\u00E9 > \"$0/notes.txt\"' '" +
                        documents.string() + "'")
                      .status,
                  0);
        const auto data = manager->dataFolder("drive");
        // The removal must come after the service has turned uploads away, so at least two
        // attempts are waited for.
        ASSERT_TRUE(waitFor([&] { return server.requestsTo("POST", "/api/v1/drive/uploads").size() >= 2; }, 30s));
        EXPECT_EQ(keptWrites(data), 2u) << "kept: the service may take them later";

        // The service being down may be told meanwhile: only the notices of files count.
        const auto filesTold = [&] {
            std::vector<platform::notifications::NotificationRequest> told;
            for (const auto& request : notifications->requests())
                if (request.title.starts_with("Fichier")) told.push_back(request);
            return told;
        };
        // Notices add up over the two rounds, so the count is taken just before the removal and
        // compared with one more than itself.
        const auto told = filesTold().size();
        manager->removeDomain("drive");
        // Cleared only after the removal, which therefore had to cope with a service that takes
        // nothing.
        server.clearFaults();
        EXPECT_FALSE(std::filesystem::exists(data));
        // The folder's own name is kept inside the one for unsent files, so the user can see where
        // each file belonged.
        const auto aside = mount.parent_path() / "orvessa (fichiers non envoyés)" / documents.filename();
        EXPECT_EQ(readText(aside / "nouveau.txt"), "nouveau");
        EXPECT_EQ(readText(aside / "notes.txt"), "chang\u00E9");
        // One notice for the two files. An ASSERT, since back() on an empty list would be
        // undefined.
        ASSERT_EQ(filesTold().size(), told + 1);
        const auto notice = filesTold().back();
        EXPECT_NE(notice.body.find("nouveau.txt"), std::string::npos) << notice.body;
        EXPECT_NE(notice.body.find("notes.txt"), std::string::npos) << notice.body;
        EXPECT_NE(notice.body.find("orvessa (fichiers non envoyés)"), std::string::npos) << notice.body;
        EXPECT_FALSE(serviceChild(folder, "nouveau.txt"));
    }
}

// The same bound as above, for the host run as a program of its own and stopped from outside, with
// a working folder held inside its mount.
TEST(DriveHostProgram, StopsWithinItsBoundOnSIGTERMWhileAProgramWorksInsideTheMount) {
    if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "/dev/fuse is missing: the Drive cannot be mounted here";
    testsupport::TempDir temp;
    // The program reads its settings and keeps its cache under these, never the user's own.
    const ScopedEnvironment environment({{"XDG_CONFIG_HOME", (temp / "config").string()},
                                         {"XDG_DATA_HOME", (temp / "share").string()},
                                         {"XDG_CACHE_HOME", (temp / "cache").string()}});
    const auto root = temp / "orvessa";
    std::filesystem::create_directories(root);
    // Longer than the bound, so a program that overstays it is seen, not killed early.
    fp::FuseProcessHost host(VENNACOR_PROGRAM, mountLocksFolder, 4 * fp::FuseFileSystem::stopBound);
    try {
        // The variables are set before this, because the program takes its environment when it
        // starts. A mount that is not permitted here skips the test and does not fail it.
        host.start({"drive", "orvessa"}, root, temp / "data");
    } catch (const fp::DomainError& error) {
        GTEST_SKIP() << "mounting a FUSE file system is not permitted here: " << error.what();
    }
    const ProgramIn program(root);
    ASSERT_TRUE(program.running());

    const auto start = std::chrono::steady_clock::now();
    host.stop("drive");
    EXPECT_LT(std::chrono::steady_clock::now() - start, fp::FuseFileSystem::stopBound);
    EXPECT_FALSE(fp::FuseProcessHost::isMountPoint(root));
}

}  // namespace

}  // namespace drivehost
