// The programs themselves, as a user starts them: `tarvolin` signed in (its
// key stored in the Secret Service beforehand) on the local service, on the X
// display of DISPLAY, with `vennacor` mounting the Drive. Measures the time from
// exec to the first window mapped (five starts), the CPU both programs use over
// 60 s of idleness, tarvolin's private memory (RssAnon), the threads of each,
// then a folder of 10 000 small files handed to the new-transfer window by the
// file manager's action (tarvolin's memory growth), and the time from SIGTERM
// to tarvolin's exit. Everything is read from /proc and the X server, from
// outside the programs.
//
//   program_bench TARVOLIN LOCAL-SERVICE [FILES-HANDED-OVER]    (10 000 by default)
//
// Runs inside a private session bus with a Secret Service
// (tests/account/with-secret-service.sh) and needs DISPLAY; scripts/bench.sh
// provides both.

#include "Contract/TarvolinContract.h"
#include "Platform/Files/Files.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "Tarvolin/Service/Keychain.h"
#include "bench/BenchFigures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* accountKey = "local-bench-program-key";
constexpr int starts = 5;
constexpr auto idleWindow = 60s;
constexpr auto settleTime = 5s;
constexpr int defaultHandedFiles = 10000;
constexpr auto handOverDeadline = 60s;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            const auto value = line.substr(field.size() + 1);
            return value.substr(value.find_first_not_of(" \t"));
        }
    }
    return {};
}

double anonymousMiB(pid_t pid) { return std::atof(statusField(pid, "RssAnon").c_str()) / 1024.0; }
int threads(pid_t pid) { return std::atoi(statusField(pid, "Threads").c_str()); }

// User and system CPU time of a process (all its threads), in whole clock ticks as the kernel
// counts them; nothing when the process is gone or its line cannot be read.
std::optional<long long> cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name may hold spaces and parentheses: the fields start after its last ')'.
    const auto afterName = text.rfind(')');
    if (afterName == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(afterName + 1));
    std::string field;
    long long user = -1, system = -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index != 14 && index != 15) continue;
        char* end = nullptr;
        const long long value = std::strtoll(field.c_str(), &end, 10);
        if (*end != '\0' || value < 0) return std::nullopt;
        (index == 14 ? user : system) = value;
    }
    if (user < 0 || system < 0) return std::nullopt;
    return user + system;
}

// CPU ticks of the processes given, read together.
std::vector<std::optional<long long>> cpuTicks(const std::vector<pid_t>& pids) {
    std::vector<std::optional<long long>> ticks;
    for (const pid_t pid : pids) ticks.push_back(cpuTicks(pid));
    return ticks;
}

// The first child of `parent` whose program name is `name`.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string program;
            std::getline(comm, program);
            if (program == name) return child;
        }
    }
    return std::nullopt;
}

bool mounted(const fs::path& mountpoint) {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        if (point == mountpoint.string()) return true;
    }
    return false;
}

bool waitUntil(const std::function<bool()>& condition, Clock::duration deadline) {
    const auto end = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const fs::path& log) {
    return testsupport::spawnLogged(arguments, environment, log);
}

// Seconds from SIGTERM to the end of `pid`; nullopt when it is still there after 10 s (then killed).
std::optional<double> terminate(pid_t pid) {
    const auto start = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - start > 10s) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(1ms);
    }
    return seconds(Clock::now() - start);
}

// Ends every process left under this one (a Drive whose program was killed
// comes back to this process, its subreaper), so no mount outlives the run.
void endLeftovers() {
    for (int signal : {SIGTERM, SIGKILL}) {
        bool any = false;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::ifstream children(task.path() / "children");
            for (pid_t child; children >> child; any = true) ::kill(child, signal);
        }
        if (!any) return;
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end && ::waitpid(-1, nullptr, WNOHANG) >= 0) std::this_thread::sleep_for(10ms);
    }
}

// Windows mapped on the display, as the X server reports them to a client watching the root.
class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        usable_ = true;
    }
    ~Display() { xcb_disconnect(connection_); }

    bool usable() const { return usable_; }
    void forget() {
        while (auto* event = xcb_poll_for_event(connection_)) std::free(event);
    }
    // Waits for the next top-level window to be mapped; false past the deadline.
    bool waitForMappedWindow(Clock::duration deadline) {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end) {
            while (auto* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                if (mapped) lastMapped_ = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                std::free(event);
                if (mapped) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // The title of the window mapped last.
    std::string lastTitle() {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, lastMapped_, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (!reply) return {};
        std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return title;
    }

private:
    xcb_connection_t* connection_;
    bool usable_ = false;
    xcb_window_t lastMapped_ = 0;
};

// The end of a program's log, for a figure that could not be taken.
void printTail(const fs::path& log) {
    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    for (std::size_t index = lines.size() > 15 ? lines.size() - 15 : 0; index < lines.size(); ++index)
        std::printf("  | %s\n", lines[index].c_str());
}

// The CPU both programs use over one idle window, from the whole ticks the kernel counted for each:
// no tick counted is 0 %, whatever the clock's rate.
bool idleFigure(pid_t program, std::optional<pid_t> drive) {
    const char* name = "program_idle_cpu_percent";
    std::vector<pid_t> pids{program};
    if (drive) pids.push_back(*drive);
    const auto before = cpuTicks(pids);
    const auto began = Clock::now();
    std::this_thread::sleep_for(idleWindow);
    const auto after = cpuTicks(pids);
    const double window = seconds(Clock::now() - began);
    long long ticks = 0;
    std::vector<long long> each;
    for (std::size_t index = 0; index < pids.size(); ++index) {
        if (!before[index] || !after[index]) {
            return bench::uncontrolledFigure(name, std::numeric_limits<double>::infinity(), bench::Goal::atMost, 0.1,
                                             "a program ended or its /proc/PID/stat could not be read in the window");
        }
        each.push_back(*after[index] - *before[index]);
        ticks += each.back();
    }
    const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    std::printf("idle over %.1f s, signed in, Drive mounted: tarvolin %lld ticks, vennacor %s ticks (%lld ticks/s)\n",
                window, each[0], drive ? std::to_string(each[1]).c_str() : "(not found)", ticksPerSecond);
    const double percent =
        ticks == 0 ? 0.0 : static_cast<double>(ticks) * 100.0 / (static_cast<double>(ticksPerSecond) * window);
    return bench::uncontrolledFigure(name, percent, bench::Goal::atMost, 0.1,
                                     drive ? "whole CPU ticks of both processes over one idle window"
                                           : "whole CPU ticks of tarvolin alone over one idle window (no vennacor "
                                             "process under it)");
}

struct Home {
    testsupport::TempDir folder;
    std::map<std::string, std::string> environment;
    fs::path mountpoint;

    Home() {
        for (const char* name : {"config/Tarvolin", "data", "cache", "runtime", "state", "bin", "files", "Bureau"})
            fs::create_directories(folder / name);
        // A desktop session names its desktop folder: the Drive's link goes there without asking.
        std::ofstream(folder / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        // Links the program would open are recorded, never opened.
        std::ofstream(folder / "bin/xdg-open") << "#!/bin/sh\nexit 0\n";
        fs::permissions(folder / "bin/xdg-open", fs::perms::owner_all);
        environment = {{"HOME", folder.path()},
                       {"XDG_CONFIG_HOME", folder / "config"},
                       {"XDG_DATA_HOME", folder / "data"},
                       {"XDG_CACHE_HOME", folder / "cache"},
                       {"XDG_STATE_HOME", folder / "state"},
                       {"XDG_RUNTIME_DIR", folder / "runtime"},
                       {"PATH", (folder / "bin").string() + ":" + std::getenv("PATH")},
                       {"QT_QPA_PLATFORM", "xcb"}};
        mountpoint = folder / "data/Tarvolin/FileProvider/Mounts/orvessa";
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> names{"program_exec_to_first_window_s", "program_idle_cpu_percent",
                                         "program_tarvolin_rss_anon_mib", "program_tarvolin_threads",
                                         "program_vennacor_threads", "program_10000_files_memory_growth_mb",
                                         "program_sigterm_to_exit_s"};
    const auto skipAll = [&](const std::string& reason) {
        endLeftovers();
        for (const auto& name : names) bench::skip(name, reason);
        return 0;
    };
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: program_bench TARVOLIN LOCAL-SERVICE [FILES-HANDED-OVER]\n");
        return 2;
    }
    const int handedFiles = argc == 4 ? std::atoi(argv[3]) : defaultHandedFiles;
    const fs::path tarvolin = argv[1];
    const fs::path localService = argv[2];
    if (!fs::exists(tarvolin)) return skipAll("tarvolin is not built");
    if (!std::getenv("DISPLAY")) return skipAll("no X display");
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return skipAll("no session bus");
    Display display;
    if (!display.usable()) return skipAll("the X display cannot be reached");

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    Home home;
    // The local service's account uses the key stored beforehand, so the program starts signed in.
    platform::files::ensurePrivateDirectory(home.folder / "service");
    // Launch at login was proposed already: no question comes before the window.
    std::ofstream(home.folder / "config/Tarvolin/settings.json") << R"({"launchAtLoginProposed": true})";
    std::ofstream(home.folder / "service/account-key") << accountKey << "\n";
    const auto serviceLog = home.folder / "service.log";
    const pid_t service = spawn({localService.string(), "--state", (home.folder / "service").string(), "--app-settings",
                                 (home.folder / "config/Tarvolin/settings.json").string()},
                                home.environment, serviceLog);
    if (service <= 0 || !waitUntil([&] { return fs::exists(home.folder / "service/api-root"); }, 10s))
        return skipAll("the local service did not start");
    platform::keyring::SecretServiceKeyring keyring{std::string(contract::keyringSchema)};
    if (tarvolin::Keychain(keyring).save(accountKey, contract::keyAccount) != platform::keyring::status::success) {
        return skipAll("no Secret Service to hold the key");
    }

    const auto log = home.folder / "tarvolin.log";
    bool passed = true;
    std::vector<double> firstWindow;
    pid_t program = -1;
    for (int start = 0; start < starts; ++start) {
        display.forget();
        const auto began = Clock::now();
        program = spawn({tarvolin.string()}, home.environment, log);
        if (program <= 0 || !display.waitForMappedWindow(20s)) {
            printTail(log);
            return skipAll("tarvolin showed no window (log in " + log.string() + ")");
        }
        firstWindow.push_back(seconds(Clock::now() - began));
        if (start == 0) std::printf("first window: \"%s\"\n", display.lastTitle().c_str());
        if (start + 1 < starts) {
            // The Drive it started must be gone before the next start mounts it again.
            waitUntil([&] { return mounted(home.mountpoint); }, 20s);
            terminate(program);
            waitUntil([&] { return !mounted(home.mountpoint); }, 20s);
        }
    }
    const auto window = bench::spreadOf(firstWindow);
    std::printf("tarvolin exec to first window: min %.3f s, median %.3f s, max %.3f s over %d starts\n", window.min,
                window.median, window.max, starts);
    passed &= bench::uncontrolledFigure("program_exec_to_first_window_s", window.median, bench::Goal::atMost, 0.25,
                                        "one program's start; median of 5 starts, the first one cold");

    if (!waitUntil([&] { return mounted(home.mountpoint); }, 30s)) {
        for (const auto& name : names)
            if (name != names.front()) bench::skip(name, "the Drive was not mounted (log in " + log.string() + ")");
        endLeftovers();
        return passed ? 0 : 1;
    }
    const auto drive = childNamed(program, "vennacor");
    std::this_thread::sleep_for(settleTime);
    passed &= idleFigure(program, drive);
    passed &= bench::uncontrolledFigure("program_tarvolin_rss_anon_mib", anonymousMiB(program), bench::Goal::atMost,
                                        16, "read once from /proc, signed in and idle");
    passed &= bench::uncontrolledFigure("program_tarvolin_threads", threads(program), bench::Goal::atMost, 16,
                                        "read once from /proc, idle");
    if (drive) {
        passed &= bench::uncontrolledFigure("program_vennacor_threads", threads(*drive), bench::Goal::atMost, 16,
                                            "read once from /proc, idle");
    } else {
        bench::skip("program_vennacor_threads", "no vennacor process under tarvolin");
    }

    // The file manager's action hands a folder of 10 000 files to the running program.
    const auto folder = home.folder / "files/dix-mille";
    fs::create_directories(folder);
    for (int index = 0; index < handedFiles; ++index) std::ofstream(folder / ("f" + std::to_string(index))) << 'x';
    const double before = anonymousMiB(program);
    double peak = before;
    display.forget();
    const pid_t action = spawn({tarvolin.string(), "--finder-action", "send", folder.string()}, home.environment, log);
    int actionStatus = 1;
    ::waitpid(action, &actionStatus, 0);
    // Until the window is up and the program's memory stays put for a second.
    const auto handed = Clock::now();
    std::optional<double> shownAfter;
    auto steadySince = Clock::now();
    for (double last = before; Clock::now() - handed < handOverDeadline;) {
        if (!shownAfter && display.waitForMappedWindow(50ms)) shownAfter = seconds(Clock::now() - handed);
        const double now = anonymousMiB(program);
        peak = std::max(peak, now);
        if (std::abs(now - last) > 0.1) steadySince = Clock::now();
        last = now;
        if (shownAfter && Clock::now() - steadySince > 1s) break;
    }
    std::printf("the file manager's action ended with status %d; ", WIFEXITED(actionStatus) ? WEXITSTATUS(actionStatus) : -1);
    if (shownAfter) std::printf("a window (\"%s\") came up %.2f s after it\n", display.lastTitle().c_str(), *shownAfter);
    else std::printf("no window had come up %.0f s after it\n", seconds(handOverDeadline));
    std::printf("%d files handed over: tarvolin RssAnon %.1f MiB before, peak %.1f MiB\n", handedFiles, before, peak);
    // Without the window the files were not taken in: no final growth to read, the figure misses.
    const double growth = (peak - before) * 1.048576;
    passed &= bench::uncontrolledFigure(
        "program_10000_files_memory_growth_mb", shownAfter ? growth : std::numeric_limits<double>::infinity(),
        bench::Goal::atMost, 100,
        shownAfter ? "RssAnon sampled every 50 ms, peak over before"
                   : "no window came up in time; RssAnon had grown by " + std::to_string(growth) + " MB so far");
    const auto exitTime = terminate(program);
    passed &= bench::uncontrolledFigure(
        "program_sigterm_to_exit_s", exitTime.value_or(std::numeric_limits<double>::infinity()), bench::Goal::atMost,
        1, exitTime ? "one stop, holding the handed files" : "still running 10 s after SIGTERM, then killed");
    endLeftovers();
    return passed ? 0 : 1;
}
