// The domain registry: add, list, remove with local data, signal, root, and
// how each domain's host fares.

#include "Platform/FileProvider/Domains/DomainError.h"
#include "Platform/FileProvider/Domains/DomainManager.h"
#include "Platform/FileProvider/Domains/DomainRegistry.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace platform::fileprovider;
namespace fs = std::filesystem;

// Records what the registry asks of the host, and what the host saw on disk then.
class RecordingHost final : public DomainHost {
public:
    void start(const Domain& domain, const fs::path& root, const fs::path& data) override {
        events.push_back("start " + domain.identifier);
        roots.push_back(root);
        dataFolders.push_back(data);
    }
    // The probe runs while the call is in progress, so the recorded text shows whether the folder
    // still existed when the host was told to stop. That is how a test pins the order of stopping
    // and deleting.
    void stop(const std::string& identifier) override {
        events.push_back("stop " + identifier + (fs::exists(dataAtStop) ? " data present" : " data gone"));
    }
    std::vector<std::string> events;
    std::vector<fs::path> roots, dataFolders;
    // Set by a test before the removal it wants to observe.
    fs::path dataAtStop;
};

class RecordingSignaller final : public DomainSignaller {
public:
    // Joins both arguments with a bar, so one string comparison checks the domain and the
    // container together.
    void signalEnumerator(const std::string& domain, const ItemIdentifier& container) override {
        signals.push_back(domain + "|" + container);
    }
    std::vector<std::string> signals;
};

class DomainManagerTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    RecordingHost host;
    RecordingSignaller signaller;
    // Declared after the folder, host and signaller it is given, so it is built last and destroyed
    // first. The host must outlive it, because the manager withdraws its restart observer when it
    // goes.
    DomainManager manager{temp / "FileProvider", host, signaller};
    Domain drive{"drive", "orvessa"};
};

TEST_F(DomainManagerTest, AddedDomainIsListedPersistedAndGetsItsFolders) {
    manager.addDomain(drive);
    manager.addDomain(drive);  // an equal domain again changes nothing
    EXPECT_EQ(manager.domains(), std::vector<Domain>{drive});
    // One event after two additions: the repeated one did not reach the host.
    EXPECT_EQ(host.events, std::vector<std::string>{"start drive"});

    auto root = manager.userVisibleRoot("drive");
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, temp / "FileProvider/Mounts/orvessa");
    EXPECT_TRUE(fs::is_directory(*root));
    EXPECT_TRUE(fs::is_directory(manager.dataFolder("drive")));
    EXPECT_EQ(host.roots[0], *root);

    // This second manager shares no memory with the first, so the domain it lists must come from
    // what was written under the folder.
    DomainManager reopened{temp / "FileProvider", host, signaller};
    EXPECT_EQ(reopened.domains(), std::vector<Domain>{drive});
    EXPECT_EQ(reopened.userVisibleRoot("other"), std::nullopt);
}

// The Drive program reads the registry alone: it finds the folders the manager made and handed to the host.
TEST_F(DomainManagerTest, TheDriveProgramFindsWhatTheManagerRegistered) {
    manager.addDomain(drive);
    // Built once and kept across the removal below. The empty answers at the end show that it
    // reads the current state on each call instead of keeping what it found at first.
    const DomainRegistry registry(temp / "FileProvider");
    EXPECT_EQ(registry.domains(), std::vector<Domain>{drive});
    EXPECT_EQ(registry.userVisibleRoot("drive"), host.roots[0]);
    EXPECT_EQ(registry.userVisibleRoot("other"), std::nullopt);
    EXPECT_EQ(registry.dataFolder("drive"), host.dataFolders[0]);
    EXPECT_EQ(DomainRegistry::hostDataFolder(host.dataFolders[0]), temp / "FileProvider/Data/drive/Host");

    manager.removeDomain("drive");
    EXPECT_TRUE(registry.domains().empty());
    EXPECT_EQ(registry.userVisibleRoot("drive"), std::nullopt);
}

TEST_F(DomainManagerTest, EveryFolderOfTheDomainIsPrivate) {
    manager.addDomain(drive);
    // Each level is checked, not just the innermost folder. The mask drops special bits such as
    // setgid, which a folder can inherit from its parent: 02700 passes as 0700, while 0750 fails.
    for (const char* folder : {"FileProvider", "FileProvider/Data", "FileProvider/Data/drive", "FileProvider/Mounts",
                               "FileProvider/Mounts/orvessa"})
        EXPECT_EQ(fs::status(temp / folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

TEST_F(DomainManagerTest, RemovalStopsTheHostFirstThenDeletesLocalDataButNothingOutside) {
    manager.addDomain(drive);
    auto data = manager.dataFolder("drive");
    fs::create_directories(data / "cache/deep");
    std::ofstream(data / "cache/deep/file") << "x";
    fs::path outside = temp / "outside.txt";
    std::ofstream(outside) << "keep";
    // Both links lead out of the data folder. Deletion has to remove the links themselves:
    // following the second would empty the whole temporary folder, outside.txt included.
    fs::create_symlink(outside, data / "link-to-outside");
    fs::create_directory_symlink(temp.path(), data / "link-to-temp");
    // A folder inside the data, so even a partial deletion before the stop would be recorded as
    // "data gone".
    host.dataAtStop = data / "cache";

    manager.removeDomain("drive");
    EXPECT_EQ(host.events.back(), "stop drive data present");
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(temp / "FileProvider/Mounts/orvessa"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(manager.domains().empty());
    EXPECT_EQ(manager.userVisibleRoot("drive"), std::nullopt);

    manager.removeDomain("drive");  // nothing registered: nothing happens
    // The two events are the start and the first stop.
    EXPECT_EQ(host.events.size(), 2u);
}

TEST_F(DomainManagerTest, SignalsOnlyARegisteredDomain) {
    EXPECT_THROW(manager.signalEnumerator("drive", "working-set"), DomainError);
    manager.addDomain(drive);
    manager.signalEnumerator("drive", "working-set");
    // A single entry also shows that the refused signal before registration was never passed on.
    EXPECT_EQ(signaller.signals, std::vector<std::string>{"drive|working-set"});
}

TEST_F(DomainManagerTest, MalformedDomainsAreRefused) {
    // The identifier becomes a folder name under Data and the display name one under Mounts, so
    // neither may be empty, climb or contain a separator. For example, "../x" under Data would
    // resolve to FileProvider/x.
    for (Domain bad : {Domain{"", "orvessa"}, Domain{"..", "orvessa"}, Domain{"../x", "orvessa"}, Domain{"drive", ""},
                       Domain{"drive", "a/b"}, Domain{"drive", ".."}}) {
        EXPECT_THROW(manager.addDomain(bad), DomainError) << bad.identifier << " " << bad.displayName;
    }
    EXPECT_TRUE(manager.domains().empty());
}

TEST_F(DomainManagerTest, AnUnreadableRegistryIsAnError) {
    // In turn: text that does not parse, a valid shape with a malformed identifier, an object
    // where the list belongs, and a list at the top level. The second shows that names are checked
    // when read, not only when added.
    for (const char* contents :
         {"not json", R"({"domains":[{"identifier":"../up","displayName":"x"}]})", R"({"domains":{}})", R"([])"}) {
        fs::create_directories(temp / "FileProvider");
        std::ofstream(temp / "FileProvider/domains.json", std::ios::trunc) << contents;
        EXPECT_THROW(manager.domains(), DomainError) << contents;
        EXPECT_THROW(manager.addDomain(drive), DomainError) << contents;
        // Looking up a root reports an unreadable registry as no root, unlike listing and adding,
        // which throw.
        EXPECT_EQ(manager.userVisibleRoot("drive"), std::nullopt) << contents;
        EXPECT_EQ(DomainRegistry(temp / "FileProvider").userVisibleRoot("drive"), std::nullopt) << contents;
    }
}

// Fails its first `failStarts` starts; the test plays the restarts it would make by itself.
class FailingHost final : public DomainHost {
public:
    void start(const Domain&, const fs::path&, const fs::path&) override {
        // Counted before the possible throw, so failed attempts are included.
        ++starts;
        if (failStarts > 0) {
            --failStarts;
            throw DomainError("mount point busy");
        }
    }
    void stop(const std::string&) override {}
    void setRestartObserver(RestartObserver observer) override { observer_ = std::move(observer); }
    bool observed() const { return static_cast<bool>(observer_); }
    // Plays the outcome of a restart: no value means the host serves again, a text is the reason
    // it does not. The manager must be listening when this is called.
    void restarted(const std::optional<std::string>& failure) { observer_("drive", failure); }
    int starts = 0;
    int failStarts = 0;

private:
    RestartObserver observer_;
};

TEST(DomainHostStateTest, AFailedHostKeepsTheDomainRegisteredAndFailsUntilItServesAgain) {
    testsupport::TempDir temp;
    FailingHost host;
    RecordingSignaller signaller;
    const Domain drive{"drive", "orvessa"};
    // Gives the error's text, or an empty string when the call succeeds. Exceptions of other types
    // pass through and fail the test.
    const auto failureOf = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const DomainError& error) {
            return error.what();
        }
        return "";
    };
    std::vector<std::optional<std::string>> reports;
    {
        // Lives in an inner scope so that its destruction can be checked against the host, which
        // outlasts it.
        DomainManager manager{temp / "FileProvider", host, signaller};
        auto subscription =
            manager.observeHosts([&](const std::string& identifier, const std::optional<std::string>& failure) {
                if (identifier == "drive") reports.push_back(failure);
            });
        host.failStarts = 1;
        // The host's error reaches the caller, yet the domain stays registered, as the next check
        // shows.
        EXPECT_EQ(failureOf([&] { manager.addDomain(drive); }), "mount point busy");
        EXPECT_EQ(manager.domains(), std::vector<Domain>{drive});
        EXPECT_FALSE(manager.isServed("drive"));
        // Asked again in the same run: the failure, without a second start (the host tries by itself).
        EXPECT_EQ(failureOf([&] { manager.serveDomain("drive"); }), "mount point busy");
        EXPECT_EQ(failureOf([&] { manager.addDomain(drive); }), "mount point busy");
        manager.startHosts();
        // Serving, adding again and starting all hosts made no further attempt; the count is still
        // that of the first addition.
        EXPECT_EQ(host.starts, 1);

        host.restarted(std::nullopt);
        EXPECT_TRUE(manager.isServed("drive"));
        EXPECT_EQ(failureOf([&] { manager.serveDomain("drive"); }), "");
        host.restarted("gone again");
        EXPECT_EQ(failureOf([&] { manager.serveDomain("drive"); }), "gone again");
        // Only the two restarts are reported. The failed first start went to the caller of
        // addDomain and not to the observers.
        EXPECT_EQ(reports, (std::vector<std::optional<std::string>>{std::nullopt, "gone again"}));

        // The next run starts it again.
        manager.stopHosts();
        // Stopping ended the run, so this makes a second attempt. It succeeds because failStarts
        // has already dropped from 1 to 0, and it clears the "gone again" failure.
        manager.startHosts();
        EXPECT_EQ(host.starts, 2);
        EXPECT_TRUE(manager.isServed("drive"));
        EXPECT_EQ(failureOf([&] { manager.serveDomain("other"); }), "Le domaine n’est pas enregistré.");

        subscription.reset();
        host.restarted(std::nullopt);
        EXPECT_EQ(reports.size(), 2u);
        // Ending the subscription silences this one observer, while the manager itself goes on
        // listening to the host.
        EXPECT_TRUE(host.observed());
    }
    EXPECT_FALSE(host.observed()) << "the manager stops listening when it goes";
}

}  // namespace

namespace {

TEST(DomainSidebarTest, ARegisteredDomainIsASidebarPlaceUntilItIsRemoved) {
    testsupport::TempDir temp;
    RecordingHost host;
    RecordingSignaller signaller;
    auto bookmarksFile = temp / "gtk-3.0" / "bookmarks";
    fs::create_directories(bookmarksFile.parent_path());
    // Entries of the user's own, one with a label and one without, which must survive both the
    // addition and the removal unchanged.
    std::ofstream(bookmarksFile) << "file:///home/user/Documents Documents\nfile:///home/user/Mes%20photos\n";
    platform::desktop::FileManagerBookmarks sidebar(bookmarksFile);
    // The space in the folder name makes the test cover escaping: the bookmark must hold it as
    // %20. The sidebar is passed by pointer and used again at removal, so it has to outlive the
    // manager.
    DomainManager manager{temp / "File Provider", host, signaller, &sidebar};
    Domain drive{"drive", "orvessa"};

    manager.addDomain(drive);
    manager.addDomain(drive);
    std::string place = "file://" + (temp / "File%20Provider/Mounts/orvessa").string() + " orvessa";
    auto read = [&] {
        std::ifstream in(bookmarksFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The place is appended after the existing entries, and only once although the domain was
    // added twice.
    EXPECT_EQ(read(), "file:///home/user/Documents Documents\nfile:///home/user/Mes%20photos\n" + place + "\n");

    manager.removeDomain("drive");
    EXPECT_EQ(read(), "file:///home/user/Documents Documents\nfile:///home/user/Mes%20photos\n");
}

}  // namespace
