// The vennacor program serving the Drive at a root through the process host,
// as the application runs it: a dead mount is a mount to detach; whatever an
// earlier run left at the root (a server still running, a dead mount) is
// taken over by the next start, so one server serves the root; the restarting
// host brings the Drive back by itself after the program is killed with a file
// open in it; and a program outlives the thread that started it. The program
// reads its key from this test's Secret Service and talks to the fake Drive.

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Supervisor/ProgramLauncher.h"
#include "Platform/FileProvider/Supervisor/RestartingDomainHost.h"
#include "tests/drivehost/DriveServerFixture.h"
#include "tests/support/TestClock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

namespace drivehost {

namespace {

using testsupport::waitFor;

TEST_F(DriveServerTest, AMountIsPlainServedOrDeadAndADeadOneIsDetached) {
    struct Row {
        const char* name;
        std::function<void(fp::FuseProcessHost&)> arrange;
        mountpoint::State state;
        bool toDetach;
    };
    const Row rows[] = {
        {"a plain folder", [](fp::FuseProcessHost&) {}, mountpoint::State::none, false},
        {"served", [&](fp::FuseProcessHost& host) { host.start(domain, root, data); }, mountpoint::State::served, true},
        {"its program killed", [&](fp::FuseProcessHost& host) { killHard(host.process("drive")); },
         mountpoint::State::dead, true},
    };
    fp::FuseProcessHost host(program, mountLocksFolder, 30s);
    for (const auto& [name, arrange, state, toDetach] : rows) {
        arrange(host);
        EXPECT_EQ(mountpoint::state(root), state) << name;
        EXPECT_EQ(fp::FuseProcessHost::isMountPoint(root), toDetach) << name;
    }
    struct statfs info {};
    EXPECT_NE(::statfs(root.c_str(), &info), 0);
    EXPECT_EQ(errno, ENOTCONN) << "Transport endpoint is not connected";

    host.stop("drive");
    EXPECT_EQ(mountpoint::state(root), mountpoint::State::none);
    EXPECT_TRUE(mountpoint::typesAt(root).empty());
}

TEST_F(DriveServerTest, WhatAnEarlierRunLeftIsClearedAndOneServerServesTheRoot) {
    struct Row {
        const char* name;
        std::function<void(pid_t earlierProgram)> arrange;
        // A live server is mounted over, so the root stays served: its mount, dead and covered, goes at the stop.
        std::size_t mounts;
        // The next server's data folder: the mount point is guarded whatever the data folders.
        std::filesystem::path nextData;
    };
    const Row rows[] = {
        {"its server still running", [](pid_t) {}, 2, data},
        {"a dead mount", [&](pid_t earlierProgram) { killHard(earlierProgram); }, 1, data},
        {"its server still running, with another data folder", [](pid_t) {}, 2, temp / "other-data"},
    };
    for (const auto& [name, arrange, mounts, nextData] : rows) {
        SCOPED_TRACE(name);
        // The earlier run: its host is left without stopping anything, as a killed program leaves it.
        auto earlier = std::make_unique<fp::FuseProcessHost>(program, mountLocksFolder, 30s);
        earlier->start(domain, root, data);
        const pid_t earlierProgram = earlier->process("drive");
        arrange(earlierProgram);

        fp::FuseProcessHost next(program, mountLocksFolder, 30s);
        next.start(domain, root, nextData);
        EXPECT_TRUE(ended(earlierProgram));
        EXPECT_EQ(mountpoint::typesAt(root), std::vector<std::string>(mounts, std::string(contract::driveMountType)));
        EXPECT_EQ(mountpoint::state(root), mountpoint::State::served);
        EXPECT_EQ(list(), "rapport.txt\n");
        next.stop("drive");
        earlier.reset();
        EXPECT_TRUE(mountpoint::typesAt(root).empty());
    }
}

// A stopped server answers nothing and holds any look at its mount in the kernel: clearing the dead mounts
// leaves it in place (it may wake) without waiting on it, and clearing every mount takes it away.
TEST_F(DriveServerTest, ClearingDeadMountsLeavesAServerThatDoesNotAnswerWithoutWaitingOnIt) {
    fp::FuseProcessHost host(program, mountLocksFolder, 30s);
    host.start(domain, root, data);
    const pid_t server = host.process("drive");
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    std::future<void> deadCleared, allCleared;
    // Before the clearings are waited for, whatever the outcome: a look left in the kernel ends with the stop.
    const std::shared_ptr<void> woken(nullptr, [&](void*) { ::kill(server, SIGCONT); });

    deadCleared = std::async(std::launch::async, [&] { mountpoint::detachDead(root, 200ms); });
    ASSERT_EQ(deadCleared.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(mountpoint::typesAt(root).size(), 1u) << "a server that does not answer is not a dead one";
    allCleared = std::async(std::launch::async, [&] { mountpoint::detachAll(root, 200ms); });
    ASSERT_EQ(allCleared.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(mountpoint::typesAt(root).empty());
    ::kill(server, SIGCONT);
    host.stop("drive");
}

TEST_F(DriveServerTest, KilledWithAFileOpenTheDriveComesBackByItselfWithinTheBackOff) {
    platform::TestClock clock;
    fp::FuseProcessHost process(program, mountLocksFolder, 30s);
    fp::RestartingDomainHost host(process, clock, {1s, 2s, 8s, 60s});
    const auto tick = [&] {
        const auto before = clock.totalRequestedSleep();
        clock.advance(1s);
        return waitFor([&] { return clock.totalRequestedSleep() > before && clock.sleepers() == 1; }, 60s);
    };
    host.start(domain, root, data);
    ASSERT_TRUE(waitFor([&] { return clock.sleepers() == 1; }));
    const int held = ::open((root / "rapport.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    char text[16] = {};
    ASSERT_EQ(::read(held, text, sizeof text), 8);
    const pid_t killed = process.process("drive");

    killHard(killed);
    ASSERT_TRUE(tick());  // found lost: the first try comes 2 s later
    ASSERT_TRUE(tick());
    EXPECT_EQ(host.restartAttempts(), 0);
    EXPECT_EQ(mountpoint::state(root), mountpoint::State::dead);
    ASSERT_TRUE(tick());
    EXPECT_EQ(host.restartAttempts(), 1);
    EXPECT_EQ(mountpoint::state(root), mountpoint::State::served);
    EXPECT_NE(process.process("drive"), killed);
    EXPECT_EQ(mountpoint::typesAt(root).size(), 1u);
    EXPECT_EQ(list(), "rapport.txt\n");
    ::close(held);  // its dead connection answers an error at once
    host.stop("drive");
    EXPECT_EQ(mountpoint::state(root), mountpoint::State::none);
}

// The kernel tells a child of its parent's death when the thread that forked
// it ends: a program started from a short-lived thread must go on running.
TEST(ProgramLauncher, AProgramOutlivesTheThreadThatAskedForIt) {
    testsupport::TempDir temp;
    const auto fifo = temp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fp::ProgramLauncher launcher;
    pid_t child = 0;
    std::thread([&] {
        child = launcher.launch({"sh", "-c", "read line < \"$0\" && echo \"$line\" > \"$0.out\"", fifo.string()});
    }).join();
    ASSERT_GT(child, 0);
    // Written once the program reads: a program ended by the thread's end never would.
    int writer = -1;
    ASSERT_TRUE(waitFor([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    ASSERT_EQ(::write(writer, "vivant\n", 7), 7);
    ::close(writer);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readText(temp / "fifo.out"), "vivant\n");
}

}  // namespace

}  // namespace drivehost
