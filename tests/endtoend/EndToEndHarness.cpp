/*
 * Prepares a private home, settings and environment that point the program at the fake service,
 * then runs the program as a child process. The fixture's constructor fills `environment`;
 * startScreen() may switch it from the VNC platform to a real X display, and a Program receives it
 * when constructed, so changes must come before that. Program tracks its child through waitpid,
 * and the fixture's destructor clears the keyring, which outlives the test.
 */
#include "tests/endtoend/EndToEndHarness.h"

#include "Contract/TarvolinContract.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "Tarvolin/Service/Keychain.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace endtoend {

namespace fs = std::filesystem;

// Binds to port 0, which makes the kernel choose a free port, and closes the socket so that
// another program can bind it. Nothing reserves the port after the return.
int freePort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The bind does not write the chosen port back, so it is asked for here.
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// A file that is missing yields an empty string, so tests can poll a log before it exists.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Program::Program(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const fs::path& log) {
    std::vector<std::string> argvTexts{TARVOLIN_PROGRAM};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    pid_ = testsupport::spawnLogged(argvTexts, environment, log);
}

// Waits until the child is gone, so leaving a Program's scope means that it has ended. A child
// already reaped is skipped, as its pid may belong to another process by then.
Program::~Program() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Does not block. A child can be reaped only once, so the result is kept for later calls. An exit
// with 3 gives 3; death by any signal gives 128.
std::optional<int> Program::exitStatus() {
    if (!status_ && pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    return status_;
}

// Empty if the program still runs after 30 seconds.
std::optional<int> Program::waitForExit() {
    testsupport::waitFor([&] { return exitStatus().has_value(); }, std::chrono::seconds(30));
    return status_;
}

EndToEnd::EndToEnd() {
    service.setDeviceTiming(1, 600);
    service.setKeepUploadedBytes(true);
    service.setFinalizingReads(0);
    for (const char* folder : {"config/Tarvolin", "data", "cache", "runtime", "bin", "files"})
        fs::create_directories(home / folder);
    // The XDG rules require a runtime directory that only its owner can access.
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::ofstream(home / "config/Tarvolin/settings.json")
        << R"({"serverBaseURL": ")" << service.apiRoot() << R"(", "launchAtLoginProposed": true})";
    // The browser a linking opens: recorded, never started.
    std::ofstream(home / "bin/xdg-open") << "#!/bin/sh\necho \"$@\" >> \"" << (home / "opened.txt").string()
                                         << "\"\n";
    fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
    screenPort = freePort();
    // The test's bin folder comes first in PATH, so the recording xdg-open is found before the
    // system's.
    environment = {{"HOME", home.path()},
                   {"XDG_CONFIG_HOME", home / "config"},
                   {"XDG_DATA_HOME", home / "data"},
                   {"XDG_CACHE_HOME", home / "cache"},
                   {"XDG_RUNTIME_DIR", home / "runtime"},
                   {"PATH", (home / "bin").string() + ":" + std::getenv("PATH")},
                   {"QT_QPA_PLATFORM", "vnc:size=900x700:port=" + std::to_string(screenPort)}};
}

// Without a session bus no keyring can be reached, so there is nothing to clear.
EndToEnd::~EndToEnd() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    platform::keyring::SecretServiceKeyring keyring{std::string(contract::keyringSchema)};
    tarvolin::Keychain(keyring).deleteItems(contract::keyAccount);
}

// The same key goes to the fake service and to the keyring, so a program started afterwards finds
// a key the service accepts.
void EndToEnd::signedInEarlier() {
    testsupport::FakeAccount account;
    account.email = "marie@exemple.fr";
    service.addAccount(accountKey, account);
    platform::keyring::SecretServiceKeyring keyring{std::string(contract::keyringSchema)};
    ASSERT_EQ(tarvolin::Keychain(keyring).save(accountKey, contract::keyAccount), 0);
}

// Stops at the first request without the key and reports it. Paths outside the API are ignored,
// and an empty log passes.
bool EndToEnd::everyAPIRequestCarriesTheKey() const {
    for (const auto& request : service.server().requests())
        if (request.path.starts_with(testsupport::FakeService::apiPath) &&
            request.header("X-API-Key") != std::optional<std::string>(accountKey)) {
            ADD_FAILURE() << request.method << " " << request.path << " left without the key";
            return false;
        }
    return true;
}

// Call before starting a Program. `environment` changes only once the display has accepted a
// connection, so a false return leaves it as it was.
bool EndToEnd::startScreen() {
    screen = std::make_unique<VirtualScreen>();
    if (screen->display().empty()) return false;
    desktop = std::make_unique<DesktopClient>(screen->display());
    if (!desktop->connected()) return false;
    environment["DISPLAY"] = screen->display();
    environment["QT_QPA_PLATFORM"] = "xcb";
    return true;
}

// The content can be recomputed from the seed and repeats every 251 bytes: with seed 'a' (97),
// byte 36 is 97 + 252 % 251 = 98.
fs::path EndToEnd::writeFile(const std::string& name, std::size_t size, char seed) {
    auto file = home / "files" / name;
    std::ofstream out(file, std::ios::binary);
    for (std::size_t index = 0; index < size; ++index) out.put(static_cast<char>(seed + index * 7 % 251));
    return file;
}

}  // namespace endtoend
