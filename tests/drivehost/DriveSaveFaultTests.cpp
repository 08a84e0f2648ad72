// Every save a program makes in the Drive while the service does not take it
// at once, on the real program: the mount shows the newest of each file at
// once, every save succeeds at once; once the service takes saves again it
// ends with exactly the newest of each file, and nothing else; what it refuses
// for good is kept in the folder beside the mount point, under its place in the
// Drive, the mount shows the service's state again, and the user is told once.
// One table of faults × saves.

#include "Platform/DBus/SessionBus.h"
#include "Platform/FileProvider/Domains/DomainBusSignaller.h"
#include "tests/drivehost/DriveServerFixture.h"
#include "tests/support/FakeNotificationServer.h"

#include <map>

namespace drivehost {

namespace {

namespace fs = std::filesystem;
using testsupport::Fault;
using testsupport::PathMatch;
using testsupport::waitFor;
using Files = std::map<std::string, std::string>;  // path in the folder -> contents

struct FaultCase {
    const char* name;
    // Put in place once the mount has read the folder.
    std::function<void(testsupport::FakeServer& server)> inject;
    const char* refusal;  // the reason the user is told; none: the fault passes and every save gets through
};

const auto uploads = PathMatch::regex(".*/drive/uploads.*");

const FaultCase faults[] = {
    {"503 for a while",
     [](auto& server) {
         server.addFault("*", uploads, Fault::status(503, R"({"error":"maintenance"})").always());
     },
     nullptr},
    {"connection cut in the middle",
     [](auto& server) {
         server.addFault("POST", PathMatch::regex(".*/drive/uploads/[^/]+/chunk"), Fault::drop().always());
     },
     nullptr},
    {"the service stopped",
     [](auto& server) { server.addFault("*", PathMatch::regex(".*"), Fault::drop().always()); }, nullptr},
    {"403 read only",
     [](auto& server) {
         server.addFault("POST", uploads, Fault::status(403, R"({"error":"read_only"})").always());
     },
     "Dossier en lecture seule"},
    {"400",
     [](auto& server) {
         server.addFault("POST", uploads, Fault::status(400, R"({"error":"bad_request"})").always());
     },
     "Refusé par le Drive (bad_request)"},
    {"413",
     [](auto& server) { server.addFault("POST", uploads, Fault::status(413).always()); },
     "Fichier trop volumineux pour le Drive"},
    {"507",
     [](auto& server) {
         server.addFault("POST", uploads, Fault::status(507, R"({"error":"quota_exceeded"})").always());
     },
     "Espace du Drive plein"},
    {"404 of a parent",
     [](auto& server) {
         server.addFault("POST", uploads, Fault::status(404, R"({"error":"not_found"})").always());
     },
     "Dossier supprimé du Drive"},
};

const std::string local(300000, 'c');  // copied in

Files hundredFiles() {
    Files files;
    for (int index = 1; index <= 100; ++index)
        files["Cent/f" + std::to_string(index) + ".txt"] = "fichier " + std::to_string(index);
    return files;
}

// What each save does in the folder (run by sh there), what the mount shows
// right after it (printed by the command itself, so the check comes before any
// answer of the service), and the files it leaves, with their contents.
struct SaveCase {
    const char* name;
    const char* command;
    std::string shows;
    Files leaves;  // base.db: its bytes are sqlite's own, read back through sqlite
};

std::string hundredShown() {
    std::string shown;
    for (int index = 1; index <= 100; ++index) shown += "fichier " + std::to_string(index) + "\n";
    return shown;
}

const SaveCase saves[] = {
    {">", "printf 'nouveau contenu' > remplace.txt && cat remplace.txt", "nouveau contenu",
     {{"remplace.txt", "nouveau contenu"}}},
    {">>", "printf ' et la suite' >> ajout.txt && cat ajout.txt", "d\u00E9but et la suite",
     {{"ajout.txt", "d\u00E9but et la suite"}}},
    {"cp", "cp \"$LOCAL_FILE\" copie.bin && cmp \"$LOCAL_FILE\" copie.bin && echo pareil", "pareil\n",
     {{"copie.bin", local}}},
    {"an editor's safe save", "sed -i 's/Anne/Annie/' lettre.txt && cat lettre.txt", "Ch\u00E8re Annie",
     {{"lettre.txt", "Ch\u00E8re Annie"}}},
    {"sqlite3",
     "sqlite3 base.db \"create table t(x text); insert into t values('un');\" && "
     "sqlite3 base.db \"insert into t values('deux');\" && sqlite3 base.db 'select group_concat(x) from t'",
     "un,deux\n", {}},
    {"four quick saves of one file", "for i in 1 2 3 4; do printf \"version $i\" > vite.txt; done; cat vite.txt",
     "version 4", {{"vite.txt", "version 4"}}},
    {"100 files", "for i in $(seq 1 100); do printf \"fichier $i\" > Cent/f$i.txt; cat Cent/f$i.txt; echo; done",
     hundredShown(), hundredFiles()},
};

// The entries where two sets of files differ, for a readable failure.
std::string differences(const Files& actual, const Files& expected) {
    std::string text;
    const auto shown = [](const std::string& contents) {
        return contents.size() > 40 ? contents.substr(0, 40) + "... (" + std::to_string(contents.size()) + " bytes)"
                                    : contents;
    };
    for (const auto& [path, contents] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) text += "\n  missing " + path;
        else if (found->second != contents) text += "\n  " + path + ": \"" + shown(found->second) + "\"";
    }
    for (const auto& [path, contents] : actual)
        if (!expected.count(path)) text += "\n  unexpected " + path + ": \"" + shown(contents) + "\"";
    return text;
}

// The files of a folder and its subfolders, read through `read`.
Files filesUnder(const fs::path& folder) {
    Files files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file()) files[fs::relative(it->path(), folder).string()] = readText(it->path());
    return files;
}

class DriveSaveFaultTest : public DriveServerTest {
protected:
    std::unique_ptr<platform::dbus::SessionBus> bus = platform::dbus::SessionBus::connect();
    testsupport::FakeNotificationServer notices;

    Files serviceFiles(std::int64_t folder, const std::string& prefix = "") {
        Files files;
        for (const auto& item : drive.children(folder)) {
            if (item.isFolder) files.merge(serviceFiles(item.id, prefix + item.name + "/"));
            else files[prefix + item.name] = drive.content(item.id).value_or("(none)");
        }
        return files;
    }
    std::vector<testsupport::ShownNotification> refusals() {
        std::vector<testsupport::ShownNotification> found;
        for (const auto& shown : notices.shown())
            if (shown.summary.starts_with("Fichier")) found.push_back(shown);
        return found;
    }
    void signalWorkingSet() {
        fp::DomainBusSignaller(*bus, std::string(contract::fileProviderBusPath),
                               std::string(contract::fileProviderBusInterface))
            .signalEnumerator("drive", fp::ItemIdentifier(fp::workingSetContainerItemIdentifier));
    }
    // Runs `command` with sh in `folder`.
    ShellOutcome run(const fs::path& folder, const std::string& command) {
        const auto script = temp / "save.sh";
        platform::files::writeAtomically(script, "cd '" + folder.string() + "' && " + command + "\n");
        const auto out = temp / "save.out";
        const auto line = "env LC_ALL=C LOCAL_FILE='" + (temp / "local.bin").string() + "' timeout 120 sh '" +
                          script.string() + "' >'" + out.string() + "' 2>&1";
        const int raw = std::system(line.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(out), {}};
    }

    void play(const FaultCase& fault, int row);
};

void DriveSaveFaultTest::play(const FaultCase& fault, int row) {
    const std::string name = "Dossier " + std::to_string(row);
    const auto folder = drive.addFolder(0, name);
    drive.addFile(folder, "remplace.txt", "ancien contenu");
    drive.addFile(folder, "ajout.txt", "d\u00E9but");
    drive.addFile(folder, "lettre.txt", "Ch\u00E8re Anne");
    drive.addFolder(folder, "Cent");
    const Files before = serviceFiles(folder);
    const auto here = root / name;
    signalWorkingSet();  // the mount hears of the new folder
    // Read once, as a user would have: the contents the saves build on are here.
    ASSERT_TRUE(waitFor([&] { return filesUnder(here) == before; }, 30s)) << list();

    fault.inject(server);
    const auto refusalsBefore = refusals().size();
    Files expected;
    for (const auto& save : saves) {
        const auto outcome = run(here, save.command);
        EXPECT_EQ(outcome.status, 0) << save.name << ": " << outcome.out;
        EXPECT_EQ(outcome.out, save.shows) << save.name << ": shown at once, as saved";
        expected.insert(save.leaves.begin(), save.leaves.end());
        if (std::string(save.name) == "sqlite3") expected["base.db"] = readText(here / "base.db");
    }

    if (!fault.refusal) {
        server.clearFaults();
        signalWorkingSet();  // the service answers again: what waits is sent at once
        EXPECT_TRUE(waitFor([&] { return serviceFiles(folder) == expected && keptWrites(data) == 0; }, 90s))
            << "the service ends with the newest of each file, and nothing else"
            << differences(serviceFiles(folder), expected);
        EXPECT_EQ(filesUnder(here), expected) << differences(filesUnder(here), expected);
        EXPECT_EQ(refusals().size(), refusalsBefore);
        return;
    }
    const auto aside = root.parent_path() / "orvessa (fichiers non envoyés)" / name;
    EXPECT_TRUE(waitFor([&] { return filesUnder(aside) == expected && keptWrites(data) == 0; }, 90s))
        << "what was refused is kept beside the mount point" << differences(filesUnder(aside), expected);
    ASSERT_TRUE(waitFor([&] { return refusals().size() > refusalsBefore; }, 30s));
    server.clearFaults();
    signalWorkingSet();
    EXPECT_TRUE(waitFor([&] { return filesUnder(here) == before; }, 30s))
        << "the service's state again" << differences(filesUnder(here), before);
    EXPECT_EQ(serviceFiles(folder), before);
    const auto told = refusals();
    ASSERT_EQ(told.size(), refusalsBefore + 1) << "one notification";
    EXPECT_NE(told.back().body.find(fault.refusal), std::string::npos) << told.back().body;
    EXPECT_NE(told.back().body.find("orvessa (fichiers non envoyés)"), std::string::npos) << told.back().body;
}

TEST_F(DriveSaveFaultTest, EverySaveIsShownAtOnceAndEndsOnTheServiceOrBesideTheMountPointWithOneNotice) {
    ASSERT_TRUE(bus);
    ASSERT_TRUE(notices.owned());
    platform::files::writeAtomically(temp / "local.bin", local);
    fp::FuseProcessHost process(program, mountLocksFolder, 30s);
    process.start(domain, root, data);
    int row = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        play(fault, ++row);
        server.clearFaults();
    }
    process.stop("drive");
}

}  // namespace

}  // namespace drivehost
