#pragma once

// The vennacor program serving the Drive at a root of the test's own, started
// through the process host as the application starts it: it reads its key
// from this test's Secret Service and talks to the fake Drive, which holds
// "rapport.txt" at its root.

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/FileProvider/Supervisor/FuseProcessHost.h"
#include "Platform/Files/Files.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "tests/drivehost/DriveMountFixture.h"
#include "tests/support/WaitFor.h"

#include <csignal>

namespace drivehost {

using namespace std::chrono_literals;
namespace mountpoint = fp::mountpoint;

inline const platform::keyring::ItemQuery keyItem{std::string(contract::keyService), std::string(contract::keyAccount),
                                                  std::string(contract::keyAccessGroup)};

// A process that has ended: gone, or a zombie nobody has reaped yet.
inline bool ended(pid_t process) {
    const auto status = readText("/proc/" + std::to_string(process) + "/stat");
    const auto close = status.rfind(')');
    return close == std::string::npos || status.compare(close + 2, 1, "Z") == 0;
}

class DriveServerTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    testsupport::FakeServer server;
    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive{server, storage, "drive-key"};
    platform::keyring::SecretServiceKeyring keyring{std::string(contract::keyringSchema)};
    std::filesystem::path program;
    std::filesystem::path root;
    std::filesystem::path data;
    const fp::Domain domain{"drive", "orvessa"};
    bool keyStored = false;

    void SetUp() override {
        if (!std::filesystem::exists("/dev/fuse"))
            GTEST_SKIP() << "/dev/fuse is missing: the Drive cannot be mounted here";
        if (!platform::keyring::SecretServiceKeyring::isAvailable()) GTEST_SKIP() << "no Secret Service for the key";
        keyring.remove(keyItem);  // left by a test that could not tidy up
        ASSERT_EQ(keyring.add(keyItem, "drive-key"), platform::keyring::status::success);
        keyStored = true;
        std::filesystem::create_directories(temp / "config/Tarvolin");
        platform::files::writeAtomically(temp / "config/Tarvolin/settings.json",
                                         R"({"serverBaseURL": ")" + server.baseURL() + "/api/v1\"}");
        program = testsupport::programInTemp(temp, VENNACOR_PROGRAM);
        root = temp / "orvessa";
        data = temp / "data";
        std::filesystem::create_directories(root);
        drive.addFile(0, "rapport.txt", "bonjour\n");
    }

    void TearDown() override {
        if (keyStored) keyring.remove(keyItem);
    }

    std::string list() {
        const auto out = temp / "ls.out";
        const auto line = "env LC_ALL=C timeout 60 ls '" + root.string() + "' >'" + out.string() + "' 2>&1";
        return std::system(line.c_str()) == 0 ? readText(out) : "failed: " + readText(out);
    }

    void killHard(pid_t process) {
        ASSERT_GT(process, 0);
        ::kill(process, SIGKILL);
        ASSERT_TRUE(testsupport::waitFor([&] { return mountpoint::state(root) == mountpoint::State::dead; }, 30s));
    }
};

}  // namespace drivehost
