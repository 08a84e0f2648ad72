#pragma once
// What every journey through the real program shares: `tarvolin` started as
// a process of its own with the test's environment (a home of its own, the
// fake service as its API root, a browser that only records), its log, and
// its exit status. The tests run inside a private session bus with its own
// Secret Service (see ../account/with-secret-service.sh). A journey that
// looks at the program's windows runs it on an X server of its own, seen
// through a DesktopClient.
//
// Threads: the test's thread only.

#include "tests/endtoend/DesktopClient.h"
#include "tests/endtoend/VirtualScreen.h"
#include "tests/support/FakeService.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace endtoend {

// The program's name on the session bus.
inline constexpr const char* applicationName = "fr.varnell.Tarvolin";

// A port nobody listens on now.
int freePort();
std::string contentsOf(const std::filesystem::path& file);

// One run of the program with the given environment; stopped (SIGTERM) when it goes away.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const std::filesystem::path& log);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the program has ended by itself.
    std::optional<int> exitStatus();
    // Waits for the program to end by itself (30 s at most); its exit status.
    std::optional<int> waitForExit();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class EndToEnd : public testing::Test {
protected:
    static constexpr const char* accountKey = "key-end-to-end";

    EndToEnd();
    // Takes the account's key out of the keyring again: the bus and its keyring serve every test of the run.
    ~EndToEnd() override;

    // A file of `size` bytes in the home's "files" folder.
    std::filesystem::path writeFile(const std::string& name, std::size_t size, char seed);
    // The account of `accountKey` signed in on this machine in an earlier run:
    // known to the service and its key in the keyring.
    void signedInEarlier();
    // Whether every request to the service's API carried the account's key.
    bool everyAPIRequestCarriesTheKey() const;
    // The program's screen becomes an X server of the test's own, with the
    // program on Qt's "xcb" platform; false where there is no Xvfb.
    bool startScreen();

    testsupport::FakeService service;
    testsupport::TempDir home;
    int screenPort = 0;
    // The program's environment: the home's XDG folders, the recording browser, Qt's "vnc" screen.
    std::map<std::string, std::string> environment;
    std::unique_ptr<VirtualScreen> screen;
    std::unique_ptr<DesktopClient> desktop;
};

}  // namespace endtoend
