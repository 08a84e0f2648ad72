// The Drive through the real programs: `tarvolin` signed in at start on a Pro
// account (its key already in this test's Secret Service, where the
// application keeps it), `vennacor` started by it and serving the fake
// service's Drive at the user's mount point.
#include "Contract/TarvolinContract.h"
#include "Platform/Encoding/Base64.h"
#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/FileProvider/Model/ItemIdentifier.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "Tarvolin/Service/Keychain.h"
#include "tests/endtoend/EndToEndHarness.h"
#include "tests/endtoend/SlowSecretService.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace endtoend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mountpoint = platform::fileprovider::mountpoint;

const platform::keyring::ItemQuery sharedKeyItem{std::string(contract::keyService), std::string(contract::keyAccount),
                                                 std::string(contract::keyAccessGroup)};
const platform::keyring::ItemQuery olderKeyItem{sharedKeyItem.service, sharedKeyItem.account, std::nullopt};

// A file of /proc; empty once its process is gone, even in the middle of the read.
std::string procFile(const fs::path& file) {
    std::string text;
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(descriptor);
    return text;
}

// Running processes (zombies have no command line) started with `--mountpoint root`.
std::vector<pid_t> serversOf(const fs::path& root) {
    std::vector<pid_t> servers;
    std::error_code error;
    for (auto entry = fs::directory_iterator("/proc", error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto commandLine = procFile(entry->path() / "cmdline");
        if (commandLine.find(std::string("--mountpoint\0", 13) + root.string() + '\0') != std::string::npos)
            servers.push_back(std::stoi(name));
    }
    return servers;
}

bool running(pid_t process) { return !procFile("/proc/" + std::to_string(process) + "/cmdline").empty(); }

// One of the program's threads waits in stat or statfs: the restarting host's probe of a Drive that does not answer.
bool probing(pid_t program) {
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(program) + "/task";
    for (auto task = fs::directory_iterator(tasks, error); !error && task != fs::directory_iterator();
         task.increment(error)) {
        const auto call = procFile(task->path() / "syscall");
        for (long number : {SYS_statfs, SYS_newfstatat, SYS_statx})
            if (call.rfind(std::to_string(number) + " ", 0) == 0) return true;
    }
    return false;
}

class DriveJourney : public EndToEnd {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
        if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "/dev/fuse is missing: the Drive cannot be mounted here";
        if (!platform::keyring::SecretServiceKeyring::isAvailable()) GTEST_SKIP() << "no Secret Service";
        testsupport::FakeAccount account;
        account.email = "marie@exemple.fr";
        account.plan = "pro";
        account.driveIncluded = true;
        service.addAccount(accountKey, account);
        drive.addFile(0, "rapport.txt", "bonjour\n");
        // The bus's keyring is shared by the binary's tests: a key another journey linked goes first.
        keyring.remove(olderKeyItem);
        keyring.remove(sharedKeyItem);
        ASSERT_EQ(keyring.add(sharedKeyItem, accountKey), platform::keyring::status::success);
        keyStored = true;
        environment["TARVOLIN_VENNACOR"] = VENNACOR_PROGRAM;
    }
    void TearDown() override {
        if (keyStored) keyring.remove(sharedKeyItem);
    }

    std::string list() {
        const auto out = home / "ls.out";
        const auto line = "env LC_ALL=C timeout 60 ls '" + root.string() + "' >'" + out.string() + "' 2>&1";
        return std::system(line.c_str()) == 0 ? contentsOf(out) : "failed: " + contentsOf(out);
    }
    // One live mount at the root, one program serving it, and the Drive listed through it as one of `listings`.
    bool servedOnce(std::initializer_list<std::string_view> listings = {"rapport.txt\n"}) {
        if (mountpoint::state(root) != mountpoint::State::served || mountpoint::typesAt(root).size() != 1 ||
            serversOf(root).size() != 1)
            return false;
        const auto listed = list();
        return std::find(listings.begin(), listings.end(), listed) != listings.end();
    }

    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive{service.server(), storage, accountKey};
    platform::keyring::SecretServiceKeyring keyring{std::string(contract::keyringSchema)};
    bool keyStored = false;
    const fs::path root = home / "data/Tarvolin/FileProvider/Mounts/orvessa";
};

TEST_F(DriveJourney, AKilledTarvolinLeavesNoDriveBehindAndTheNextStartServesItOnce) {
    Program first({"--autostart"}, environment, home / "first.log");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(testsupport::waitFor([&] { return servedOnce(); }, 60s)) << contentsOf(home / "first.log");
    const pid_t firstServer = serversOf(root).front();

    ::kill(first.pid(), SIGKILL);
    ASSERT_TRUE(testsupport::waitFor([&] { return first.exitStatus().has_value(); }));
    {
        Program second({"--autostart"}, environment, home / "second.log");
        ASSERT_TRUE(second.started());
        // Within a few seconds: the first server gone, one server of the second program, the Drive listed.
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return !running(firstServer) && servedOnce() && serversOf(root).front() != firstServer; }, 15s))
            << contentsOf(home / "second.log");
    }
    // Quitting takes the Drive down with it.
    EXPECT_TRUE(testsupport::waitFor([&] { return mountpoint::state(root) == mountpoint::State::none; }));
}

// Started at login before the keyring's service is on the bus: the program waits for the keyring
// instead of signing out, and the Drive keeps its registration, its data and the write an earlier
// run could not send; once the service comes, the account is restored and the Drive served.
TEST_F(DriveJourney, AStartBeforeTheKeyringKeepsTheDriveAndGoesOnWhenTheKeyringComes) {
    {
        Program earlier({"--autostart"}, environment, home / "earlier.log");
        ASSERT_TRUE(testsupport::waitFor([&] { return servedOnce(); }, 60s)) << contentsOf(home / "earlier.log");
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return mountpoint::state(root) == mountpoint::State::none; }));
    // A new file the earlier run's Drive could not hand over, kept for the next start.
    const fs::path unsent = home / "data/Tarvolin/FileProvider/Data/drive/Host/Unsent";
    fs::create_directories(unsent);
    std::ofstream(unsent / "kept.contents") << "notes du lundi\n";
    std::ofstream(unsent / "kept.json") << R"({"identifier":"","parent":")"
                                        << platform::base64::encode(platform::fileprovider::rootContainerItemIdentifier)
                                        << R"(","name":")" << platform::base64::encode("notes.txt")
                                        << R"(","contentVersion":"","metadataVersion":""})";
    service.server().clearLog();

    // libsecret, in both programs, looks for the keyring under a name that nobody holds yet.
    environment["SECRET_SERVICE_BUS_NAME"] = SlowSecretService::busName;
    Program app({"--autostart"}, environment, home / "tarvolin.log");
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            return contentsOf(home / "tarvolin.log").find("The keyring cannot be read (-25291)") != std::string::npos;
        },
        60s))
        << contentsOf(home / "tarvolin.log");
    EXPECT_TRUE(service.server().requestsTo("GET", "/api/v1/me").empty());
    EXPECT_TRUE(service.server().requestsTo("DELETE", "/api/v1/device").empty());
    EXPECT_NE(contentsOf(home / "data/Tarvolin/FileProvider/domains.json").find("\"drive\""), std::string::npos);
    EXPECT_TRUE(fs::exists(unsent / "kept.contents"));

    SlowSecretService keyringComes(0ms);
    ASSERT_TRUE(keyringComes.owned());
    ASSERT_TRUE(testsupport::waitFor([&] { return !service.server().requestsTo("GET", "/api/v1/me").empty(); }, 60s))
        << contentsOf(home / "tarvolin.log");
    // The kept write may be sent before the first listing or after it: either listing is the Drive.
    EXPECT_TRUE(testsupport::waitFor([&] { return servedOnce({"rapport.txt\n", "notes.txt\nrapport.txt\n"}); }, 60s))
        << contentsOf(home / "tarvolin.log");
    // Nothing went to the service's API without the key, from either program, while the keyring was away.
    // The update manifest is public and read without it, whenever its check comes: it never carries the key.
    for (const auto& request : service.server().requests()) {
        if (request.path.starts_with(testsupport::FakeService::apiPath))
            EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer " + std::string(accountKey)))
                << request.method << " " << request.path;
        else
            EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.method << " " << request.path;
    }
    // The write kept by the earlier run is sent once the key can be read.
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            for (const auto& item : drive.children(0))
                if (item.name == "notes.txt") return true;
            return false;
        },
        60s))
        << contentsOf(home / "tarvolin.log");
    EXPECT_TRUE(testsupport::waitFor([&] { return !fs::exists(unsent / "kept.contents"); }));
    EXPECT_TRUE(testsupport::waitFor([&] { return list() == "notes.txt\nrapport.txt\n"; }, 60s))
        << list() << contentsOf(home / "tarvolin.log");
}

TEST_F(DriveJourney, QuitsOnSIGTERMWithinItsStopBoundWhileTheDriveProgramIsStopped) {
    Program application({"--autostart"}, environment, home / "application.log");
    ASSERT_TRUE(application.started());
    ASSERT_TRUE(testsupport::waitFor([&] { return servedOnce(); }, 60s)) << contentsOf(home / "application.log");
    const pid_t server = serversOf(root).front();
    ::kill(server, SIGSTOP);
    // The next probe of the Drive waits for the stopped program, off the host's lock.
    EXPECT_TRUE(testsupport::waitFor([&] { return probing(application.pid()); }, 30s));

    const auto start = std::chrono::steady_clock::now();
    ::kill(application.pid(), SIGTERM);
    EXPECT_TRUE(testsupport::waitFor([&] { return application.exitStatus().has_value(); },
                                     platform::fileprovider::FuseFileSystem::stopBound))
        << contentsOf(home / "application.log");
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::fileprovider::FuseFileSystem::stopBound);
    EXPECT_TRUE(testsupport::waitFor([&] { return !running(server); }));
    EXPECT_TRUE(testsupport::waitFor([&] { return mountpoint::state(root) == mountpoint::State::none; }));
}

}  // namespace
}  // namespace endtoend
