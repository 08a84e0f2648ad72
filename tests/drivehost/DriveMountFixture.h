#pragma once

// The Drive mounted for real: the fake Drive service and storage host on
// loopback, the extension built against them, and the domain manager adding
// the "drive" domain with the FUSE host, in a fresh temporary folder. Plain
// tools are run on the mount through the shell.

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Domains/DomainError.h"
#include "Platform/FileProvider/Domains/DomainManager.h"
#include "Platform/Files/Files.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/FuseDomainHost.h"
#include "tests/support/RecordingUserNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace drivehost {

namespace fp = platform::fileprovider;

// Where the Drive's servers keep the mount points' locks, found as the programs find it.
inline std::filesystem::path mountLocksFolder() {
    return contract::mountLocksFolder(platform::files::runtimeDir(contract::runtimeFolderFallback));
}

class StaticKey final : public vennacor::APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return "drive-key"; }
};

struct ShellOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

inline bool isMounted(const std::filesystem::path& path) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == path.string()) return true;
    }
    return false;
}

// Saves the host keeps in a domain's data folder until the service has them.
inline std::size_t keptWrites(const std::filesystem::path& data) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "Host" / "Saves", error))
        if (entry.path().extension() == ".json") ++count;
    return count;
}

class DriveMountTest : public ::testing::Test {
protected:
    // Short, so that a silent service fails a test's calls quickly; a test whose calls carry more work sets its own.
    std::chrono::milliseconds serviceTimeout = std::chrono::seconds(3);
    // The extension's waits between storage attempts run on this clock (none: the system's).
    platform::Clock* driveClock = nullptr;
    // Saves the service did not take are tried again soon.
    fp::HostSaves::Timing saveTiming{std::chrono::milliseconds(50), std::chrono::milliseconds(200), std::chrono::seconds(2)};
    std::shared_ptr<platform::notifications::RecordingUserNotificationCenter> notifications =
        std::make_shared<platform::notifications::RecordingUserNotificationCenter>();

    testsupport::TempDir temp;
    testsupport::FakeServer server;
    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive{server, storage, "drive-key"};
    std::unique_ptr<fp::FuseDomainHost> host;
    std::unique_ptr<fp::DomainManager> manager;
    std::filesystem::path mount;

    void SetUp() override {
        if (!std::filesystem::exists("/dev/fuse"))
            GTEST_SKIP() << "/dev/fuse is missing: the Drive cannot be mounted here";
        // The working set follows signals only, so every change the tests see comes from one.
        host = std::make_unique<fp::FuseDomainHost>(
            makeExtension(), fp::FuseDomainHost::Options{.serviceTimeout = serviceTimeout,
                                                         .workingSetInterval = std::chrono::hours(1),
                                                         .saveTiming = saveTiming,
                                                         .contents = {},
                                                         .notifications = notifications,
                                                         .mountType = std::string(contract::driveMountType),
                                                         .mountLocksFolder = mountLocksFolder()});
        manager = std::make_unique<fp::DomainManager>(temp / "FileProvider", *host, *host, nullptr, notifications.get());
        try {
            manager->addDomain({"drive", "orvessa"});
        } catch (const fp::DomainError& error) {
            manager.reset();
            GTEST_SKIP() << "mounting a FUSE file system is not permitted here: " << error.what();
        }
        mount = *manager->userVisibleRoot("drive");
    }

    void TearDown() override {
        server.clearFaults();
        if (manager) manager->removeDomain("drive");
        if (!mount.empty()) {
            EXPECT_FALSE(isMounted(mount));
        }
    }

    fp::FuseDomainHost::ExtensionFactory makeExtension() {
        return [this](const fp::Domain& domain, const std::filesystem::path& dataFolder, fp::ManagerLookup lookup) {
            auto api = std::make_shared<vennacor::DriveAPI>(vennacor::DriveAPI::Dependencies{
                server.baseURL() + "/api/v1", nullptr, nullptr, std::make_shared<StaticKey>(), nullptr, driveClock});
            auto cache = std::make_shared<vennacor::DriveCache>(
                dataFolder / "Extension",
                std::make_shared<platform::Settings>(dataFolder / "Extension" / "settings.json"));
            return std::make_shared<vennacor::FileProviderExtension>(
                vennacor::FileProviderExtension::Dependencies{domain.identifier, api, cache, std::move(lookup)});
        };
    }

    // Runs one command line of plain tools with a guard against a hung mount.
    ShellOutcome shell(const std::string& command) {
        const auto out = temp / "shell.out";
        const auto err = temp / "shell.err";
        const auto line = "env LC_ALL=C timeout 120 " + command + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(line.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(out), readText(err)};
    }

    std::string at(const std::string& relative) const { return "'" + (mount / relative).string() + "'"; }

    void signalWorkingSet() {
        manager->signalEnumerator("drive", fp::ItemIdentifier(fp::workingSetContainerItemIdentifier));
    }

    std::optional<testsupport::FakeDriveItem> serviceChild(std::int64_t parent, const std::string& name) {
        for (const auto& item : drive.children(parent))
            if (item.name == name) return item;
        return std::nullopt;
    }

    // Every save handed to the service (or refused): nothing kept in the data folder any more.
    bool settled(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        const auto data = manager->dataFolder("drive");
        return testsupport::waitFor([&] { return keptWrites(data) == 0; }, deadline);
    }
    // The service's file `name` of `parent` with these contents, within the deadline.
    bool serviceHolds(std::int64_t parent, const std::string& name, const std::string& contents) {
        return testsupport::waitFor([&] {
            const auto item = serviceChild(parent, name);
            return item && drive.uploadedContent(item->id) == contents;
        });
    }
};

}  // namespace drivehost
