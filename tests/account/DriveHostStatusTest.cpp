// The Drive's status follows its host, with the real parts: the process host
// starting the vennacor program, kept running by the restarting host, under
// the domain registry and the Drive manager. A program that fails to mount
// makes the Drive `failed` with the reason; the restarting host's next try
// mounts it and the Drive is set up again.

#include "AccountFixture.h"
#include "Platform/FileProvider/Domains/MountPoint.h"
#include "Platform/FileProvider/Supervisor/FuseProcessHost.h"
#include "Platform/FileProvider/Supervisor/RestartingDomainHost.h"

namespace accounttests {
namespace {

using namespace std::chrono_literals;
namespace fp = platform::fileprovider;

// The vennacor program with folders of the test's own; its first start ends without mounting.
std::filesystem::path programFailingOnce(const testsupport::TempDir& temp) {
    return testsupport::programInTemp(temp, VENNACOR_PROGRAM,
                                      "if [ ! -e \"$0.tried\" ]; then : > \"$0.tried\"; exit 1; fi\n");
}

class DriveHostStatusTest : public AccountFixture {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/dev/fuse"))
            GTEST_SKIP() << "/dev/fuse is missing: the Drive cannot be mounted here";
        AccountFixture::SetUp();
        served = std::make_unique<fp::DomainManager>(temp / "Served", restarting, signaller);
        servedDrive = std::make_unique<tarvolin::DriveManager>(mainQueue, *api, keychain, *served, notifications,
                                                               settings, clock, shortcut);
    }
    void TearDown() override {
        servedDrive.reset();
        served.reset();
        AccountFixture::TearDown();
    }
    Status servedStatus() {
        Status value;
        mainQueue.runSync([&] { value = servedDrive->status.get(); });
        return value;
    }
    // One check of the restarting host, then its next sleep.
    bool tick() {
        const auto before = hostClock.totalRequestedSleep();
        hostClock.advance(1s);
        return testsupport::waitFor(
            [&] { return hostClock.totalRequestedSleep() > before && hostClock.sleepers() == 1; }, 60s);
    }

    platform::TestClock hostClock;
    fp::FuseProcessHost process{programFailingOnce(temp), [locks = temp / "locks"] { return locks; }, 30s};
    fp::RestartingDomainHost restarting{process, hostClock, {1s, 1s, 8s, 60s}};
    std::unique_ptr<fp::DomainManager> served;
    std::unique_ptr<tarvolin::DriveManager> servedDrive;
};

TEST_F(DriveHostStatusTest, AHostThatFailsToMountShowsFailedAndTheNextTryMountsIt) {
    addAccount("key");
    storeSharedKey("key");
    api->setAPIKey("key");
    servedDrive->refresh();
    EXPECT_EQ(servedStatus(), (Status{Status::Failed{"Le programme du domaine s’est arrêté sans le monter."}}));
    const auto root = *served->userVisibleRoot("drive");
    EXPECT_FALSE(fp::mountpoint::isMounted(root));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(desktop / "orvessa")));

    ASSERT_TRUE(testsupport::waitFor([&] { return hostClock.sleepers() == 1; }));
    ASSERT_TRUE(tick());
    EXPECT_EQ(restarting.restartAttempts(), 1);
    EXPECT_EQ(fp::mountpoint::state(root), fp::mountpoint::State::served);
    ASSERT_TRUE(testsupport::waitFor([&] { return servedStatus() == Status{Status::Ready{}}; }));
    // The whole set-up ran again: the shortcut placed, the working-set loop going.
    EXPECT_TRUE(testsupport::waitFor([&] { return std::filesystem::is_symlink(desktop / "orvessa"); }));
    mainQueue.runSync([&] { EXPECT_NE(servedDrive->pollTask.get(), nullptr); });

    servedDrive->disable();
    EXPECT_EQ(fp::mountpoint::state(root), fp::mountpoint::State::none);
}

}  // namespace
}  // namespace accounttests
