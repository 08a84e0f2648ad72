// Names the service cannot hold as they are are refused on the mount before
// anything reaches it, never rewritten: over 255 bytes, the length statfs
// promises ("File name too long"), and bytes that are not UTF-8 (EILSEQ).

#include "tests/drivehost/DriveMountFixture.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drivehost {

namespace {

TEST_F(DriveMountTest, NamesOverTwoHundredFiftyFiveBytesAreTooLong) {
    drive.addFile(0, "court.txt", "abc");
    const std::string longest(255, 'a');
    const std::string tooLong(300, 'b');
    const std::string tooLongInTwoBytes = std::string(128, 'a') + "é";  // 257 bytes in UTF-8
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        {"create", "touch " + at(tooLong)},
        {"create in two-byte characters", "touch " + at(tooLongInTwoBytes + tooLongInTwoBytes)},
        {"mkdir", "mkdir " + at(tooLong)},
        {"rename", "mv " + at("court.txt") + " " + at(tooLong)},
        {"lookup", "stat " + at(tooLong)},
    };
    for (const auto& [name, command] : cases) {
        const auto outcome = shell(command);
        EXPECT_NE(outcome.status, 0) << name;
        EXPECT_NE(outcome.err.find("File name too long"), std::string::npos) << name << ": " << outcome.err;
    }
    EXPECT_EQ(drive.children(0).size(), 1u);  // nothing reached the service
    EXPECT_EQ(shell("touch " + at(longest)).status, 0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(serviceChild(0, longest));
}

TEST_F(DriveMountTest, NamesThatAreNotUTF8AreRefusedAndNeverRewritten) {
    drive.addFile(0, "court.txt", "abc");
    ASSERT_EQ(shell("ls " + at("")).out, "court.txt\n");
    const auto path = [&](const char* name) { return (mount / name).string(); };
    // Each call takes the path as the system takes it.
    struct Case {
        const char* name;
        std::function<int()> call;  // -1 with errno set, as the system calls
    };
    const Case cases[] = {
        {"create \\xff", [&] { return ::open(path("a\xff.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); }},
        {"create \\xfe", [&] { return ::open(path("a\xfe.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); }},
        {"create, a cut sequence", [&] { return ::open(path("caf\xc3").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600); }},
        {"mkdir", [&] { return ::mkdir(path("dossier\xff").c_str(), 0700); }},
        {"rename", [&] { return ::rename(path("court.txt").c_str(), path("court\xff.txt").c_str()); }},
    };
    for (const auto& [name, call] : cases) {
        errno = 0;
        const int result = call();
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(errno, EILSEQ) << name;
        if (result >= 0) ::close(result);
    }
    EXPECT_EQ(shell("ls " + at("")).out, "court.txt\n");
    ASSERT_TRUE(settled());
    ASSERT_EQ(drive.children(0).size(), 1u);
    EXPECT_EQ(drive.children(0)[0].name, "court.txt");
    EXPECT_TRUE(notifications->requests().empty());
}

}  // namespace

}  // namespace drivehost
