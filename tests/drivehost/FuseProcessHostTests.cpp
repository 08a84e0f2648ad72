/*
 * Runs FuseProcessHost against small shell scripts that take the place of the program it starts.
 * Each test writes its script into a temporary folder and gives the host that path, a locks folder
 * and a duration. One script really mounts at the root, so the mount, the recorded arguments and
 * the stop can be checked; the other exits without mounting, and the start must throw with the
 * root left unmounted.
 */
#include "Platform/FileProvider/Domains/DomainError.h"
#include "Platform/FileProvider/Supervisor/FuseProcessHost.h"
#include "Platform/Files/Files.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

namespace fp = platform::fileprovider;

// A stand-in for the extension's program: records its arguments, mounts a
// tmpfs at the mount point and unmounts it when told to stop.
std::filesystem::path writeStandIn(const testsupport::TempDir& temp, const std::string& body) {
    const auto path = temp / "stand-in";
    platform::files::writeAtomically(path, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n" + body, 0755);
    return path;
}

// The stand-ins take no lock: a folder of the test's own serves.
fp::FuseProcessHost::LocksFolder locksIn(const testsupport::TempDir& temp) {
    return [folder = temp / "locks"] { return folder; };
}

TEST(FuseProcessHost, StartsTheProgramUntilTheRootIsMountedAndStopsItCleanly) {
    testsupport::TempDir temp;
    if (!canMountTmpfs(temp)) GTEST_SKIP() << "mounting is not permitted here";
    // The host passes "--domain drive --mountpoint <root> --data <data>", so $4 is the root. The
    // shell runs a trap only once its foreground command ends, so the short sleep keeps the answer
    // to TERM prompt.
    const auto program = writeStandIn(temp,
                                      "mount -t tmpfs stand-in \"$4\" || exit 1\n"
                                      "trap 'umount \"$4\"; exit 0' TERM\n"
                                      "while :; do sleep 0.05; done\n");
    const auto root = temp / "root";
    std::filesystem::create_directories(root);
    fp::FuseProcessHost host(program, locksIn(temp), std::chrono::seconds(20));

    host.start({"drive", "orvessa"}, root, temp / "data");
    EXPECT_TRUE(fp::FuseProcessHost::isMountPoint(root));
    EXPECT_EQ(platform::files::readFile(program.string() + ".args"),
              "--domain drive --mountpoint " + root.string() + " --data " + (temp / "data").string() + "\n");

    // The mount is checked right after this call with no waiting, so stop may return only once the
    // root is unmounted.
    host.stop("drive");
    EXPECT_FALSE(fp::FuseProcessHost::isMountPoint(root));
}

TEST(FuseProcessHost, AProgramThatEndsWithoutMountingFailsTheStart) {
    testsupport::TempDir temp;
    const auto root = temp / "root";
    std::filesystem::create_directories(root);
    fp::FuseProcessHost host(writeStandIn(temp, "exit 3\n"), locksIn(temp), std::chrono::seconds(20));
    EXPECT_THROW(host.start({"drive", "orvessa"}, root, temp / "data"), fp::DomainError);
    EXPECT_FALSE(fp::FuseProcessHost::isMountPoint(root));
}

}  // namespace
