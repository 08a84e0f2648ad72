// The time a save takes in the Drive mount: open with O_CREAT|O_TRUNC, write
// 4 KiB, close, as a shell's `>` does; half of them new files, half overwrites
// of files the service had (each overwritten again and again). The mount
// keeps a save write-back: the close ends once the bytes and their record are
// durable here, and the upload follows. Against the same save in a local
// folder of the file system the mount keeps its data on, made durable as the
// mount's is (fdatasync before the close), interleaved ABBA with an A/A
// control, each run's cost its median save:
// - with the service answering at a 20 ms round trip (TLS);
// - with the service stopped (its process SIGSTOPped: connections and requests
//   are taken by the kernel and never answered, so every upload hangs).
// Figures per case: the p99 save through the mount (the larger of new files'
// and overwrites'), its median against the local save's, and the files the
// service lacks once it answers again, each file downloaded: a save the mount
// dropped fails the run. Also printed: each part of a save (open, write,
// close) and, for reference, a local save as a shell makes it (not durable).
// The service runs in a child process, so that stopping it stops nothing here.

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "bench/BenchFigures.h"
#include "bench/DriveMount.h"
#include "bench/ServiceProcess.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mntent.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fp = platform::fileprovider;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* apiKey = "bench-key";
constexpr auto roundTrip = 20ms;
constexpr std::size_t saveSize = 4096;
// Files the service holds in each case's folder before the saves, overwritten in turn.
constexpr int existingFiles = 20;
// Saves in each timed run; 7 rounds of two subject runs and a warm-up run make 480 saves through the mount per case.
constexpr int savesPerRun = 32;
constexpr double p99LimitMs = 50;
// A save through the mount makes two files durable and the folder of one (three flushes, two files
// made, two renames) where the local save makes one file durable (one flush, one file made or
// emptied): about four times the work on the disk. FUSE's requests (lookup, create or open, write,
// flush, release) add less than one more local save (libfuse's passthrough_ll makes the same durable
// save in under twice the local time): at most five times the local save's median.
constexpr double againstLocalLimit = 5;
// Time for the service to get every save once it answers: uploads that hung while it was stopped are
// answered then, and saves waiting for a back-off are tried at once.
constexpr auto arrivalDeadline = std::chrono::minutes(3);

void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// What the service's process made: its API root, one folder per case, and its process.
struct ServiceLayout {
    std::string root;
    std::int64_t answeringFolder = 0;
    std::int64_t stoppedFolder = 0;
    pid_t process = 0;
};

std::string contentsOf(const std::string& name, int save) {
    std::string contents = name + " save " + std::to_string(save) + "\n";
    contents.resize(saveSize, static_cast<char>('a' + save % 26));
    return contents;
}

std::string existingName(int index) { return "doc-" + std::to_string(index) + ".txt"; }

// Two folders of `existingFiles` files each, 20 ms away over TLS.
ServiceLayout startService() {
    std::istringstream layout(bench::startInChildProcess([] {
        testsupport::FakeStorageHost::Options storageOptions{.tls = true, .keepAliveTimeout = 10min, .keepLog = false};
        bench::setRoundTrip(storageOptions, roundTrip);
        auto server = std::make_shared<testsupport::FakeServer>(bench::quietServerOptions(roundTrip, 10min));
        auto storage = std::make_shared<testsupport::FakeStorageHost>(storageOptions);
        auto drive = std::make_shared<testsupport::FakeDriveRoutes>(*server, *storage, apiKey);
        std::ostringstream text;
        text << server->baseURL() << "/api/v1";
        for (const char* name : {"answering", "stopped"}) {
            const auto folder = drive->addFolder(0, name);
            for (int index = 0; index < existingFiles; ++index)
                drive->addFile(folder, existingName(index), contentsOf(existingName(index), 0));
            text << " " << folder;
        }
        text << " " << ::getpid();
        auto alive =
            std::make_shared<std::tuple<decltype(server), decltype(storage), decltype(drive)>>(server, storage, drive);
        return std::pair{text.str(), std::shared_ptr<void>(alive)};
    }));
    ServiceLayout service;
    layout >> service.root >> service.answeringFolder >> service.stoppedFolder >> service.process;
    require(service.process > 0, "the service did not start");
    return service;
}

std::shared_ptr<platform::http::CurlHttpClient> trustingClient() {
    return std::make_shared<platform::http::CurlHttpClient>(
        platform::http::CurlHttpClient::Options{testsupport::TestCertificate::shared().caFile()});
}

// The Drive mounted in `folder`, as the Drive program mounts it.
class Mount {
public:
    Mount(const ServiceLayout& service, const fs::path& folder)
        : mount_(bench::mountDrive(service.root, apiKey, trustingClient(), folder,
                                   fp::FuseFileSystem::Options{}.serviceTimeout)) {}

    // A folder of the Drive with its listing known, so that a save there asks the service nothing.
    fs::path listed(const std::string& name) const {
        const auto path = mount_->mountpoint() / name;
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path)) ++entries;
        require(entries == existingFiles, "the folder " + name + " is not listed whole in the mount");
        return path;
    }

private:
    std::unique_ptr<fp::FuseFileSystem> mount_;
};

// The parts of one save, in milliseconds: the open, the writes, and the close (with the fdatasync before it
// when the save is made durable).
struct SaveTimes {
    double open = 0, write = 0, close = 0;
    double total() const { return open + write + close; }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One save as a shell's `>` makes it; `durable` adds the fdatasync a careful program makes before closing.
SaveTimes saveFile(const fs::path& path, const std::string& contents, bool durable) {
    SaveTimes times;
    auto start = std::chrono::steady_clock::now();
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(descriptor >= 0, systemError("open " + path.string()));
    times.open = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < contents.size();) {
        const auto written = ::write(descriptor, contents.data() + done, contents.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            const auto error = systemError("write " + path.string());
            ::close(descriptor);
            throw std::runtime_error(error);
        }
        done += static_cast<std::size_t>(written);
    }
    times.write = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    if (durable && ::fdatasync(descriptor) != 0) {
        const auto error = systemError("fdatasync " + path.string());
        ::close(descriptor);
        throw std::runtime_error(error);
    }
    require(::close(descriptor) == 0, systemError("close " + path.string()));
    times.close = millisecondsSince(start);
    return times;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// Saves into one folder, alternating a new file and an overwrite of one of the files it started with;
// each save's times kept, and what each file must hold at the end.
class Saves {
public:
    Saves(fs::path folder, bool durable) : folder_(std::move(folder)), durable_(durable) {}

    // `count` saves; their median time and CPU, so that one stall of the disk weighs no more than any save.
    bench::Cost run(int count) {
        std::vector<double> seconds, cpuSeconds;
        for (int index = 0; index < count; ++index) {
            const bool fresh = (made_++ % 2) == 0;
            const auto name =
                fresh ? "new-" + std::to_string(newFiles_++) + ".txt" : existingName(overwritten_++ % existingFiles);
            const auto contents = contentsOf(name, ++saveNumber_);
            const bench::Meter meter;
            const auto times = saveFile(folder_ / name, contents, durable_);
            const auto cost = meter.elapsed();
            (fresh ? newSaves_ : overwriteSaves_).push_back(times);
            seconds.push_back(cost.seconds);
            cpuSeconds.push_back(cost.cpuSeconds);
            newest_[name] = contents;
        }
        return {bench::spreadOf(seconds).median, bench::spreadOf(cpuSeconds).median};
    }

    // The save time at `fraction` (0.99: the p99) of new files, of overwrites, and of both.
    double newFiles(double fraction) const { return percentile(totals(newSaves_), fraction); }
    double overwrites(double fraction) const { return percentile(totals(overwriteSaves_), fraction); }
    double all(double fraction) const {
        auto both = totals(newSaves_);
        const auto more = totals(overwriteSaves_);
        both.insert(both.end(), more.begin(), more.end());
        return percentile(both, fraction);
    }

    void describe(const std::string& what) const {
        std::printf("  %s\n", what.c_str());
        line("new file", newSaves_);
        line("overwrite", overwriteSaves_);
    }
    const std::map<std::string, std::string>& newest() const { return newest_; }
    int made() const { return made_; }

private:
    static std::vector<double> totals(const std::vector<SaveTimes>& saves) {
        std::vector<double> values;
        for (const auto& save : saves) values.push_back(save.total());
        return values;
    }
    static void line(const char* kind, const std::vector<SaveTimes>& saves) {
        const auto part = [&](double SaveTimes::*field) {
            std::vector<double> values;
            for (const auto& save : saves) values.push_back(save.*field);
            return values;
        };
        const auto total = totals(saves);
        std::printf(
            "    %-9s %4zu saves, ms: median %7.3f p99 %7.3f max %7.3f | median open %6.3f write %6.3f "
            "close %6.3f | p99 open %7.3f write %7.3f close %7.3f\n",
            kind, saves.size(), percentile(total, 0.5), percentile(total, 0.99), percentile(total, 1.0),
            percentile(part(&SaveTimes::open), 0.5), percentile(part(&SaveTimes::write), 0.5),
            percentile(part(&SaveTimes::close), 0.5), percentile(part(&SaveTimes::open), 0.99),
            percentile(part(&SaveTimes::write), 0.99), percentile(part(&SaveTimes::close), 0.99));
    }

    fs::path folder_;
    bool durable_;
    int made_ = 0;
    int newFiles_ = 0;
    int overwritten_ = 0;
    int saveNumber_ = 0;
    std::vector<SaveTimes> newSaves_, overwriteSaves_;
    std::map<std::string, std::string> newest_;
};

// A local folder holding the same files as a case's folder on the service.
fs::path localFolder(const testsupport::TempDir& temp, const std::string& name) {
    const auto folder = temp / name;
    fs::create_directories(folder);
    for (int index = 0; index < existingFiles; ++index)
        saveFile(folder / existingName(index), contentsOf(existingName(index), 0), true);
    return folder;
}

// The file system `path` is on, as the mount table names it; an ext4 without a journal said so, since
// there every fdatasync writes the inode itself and every freed block is discarded at once.
std::string fileSystemOf(const fs::path& path) {
    const auto target = fs::canonical(path).string();
    std::string type = "unknown", device, longest;
    FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (!table) return type;
    while (const mntent* entry = ::getmntent(table)) {
        const std::string folder = entry->mnt_dir;
        const bool holds = folder == "/" || target == folder || target.rfind(folder + "/", 0) == 0;
        if (holds && folder.size() >= longest.size()) {
            longest = folder;
            type = entry->mnt_type;
            device = entry->mnt_fsname;
        }
    }
    ::endmntent(table);
    std::error_code error;
    const auto name = fs::canonical(device, error).filename().string();
    std::string journal;
    if (type == "ext4" && !error && std::getline(std::ifstream("/sys/fs/ext4/" + name + "/journal_task"), journal) &&
        journal == "<none>")
        type += " without a journal";
    return type;
}

// The service's side of a case: its files read back with plain HTTP calls.
class ServiceFiles {
public:
    ServiceFiles(std::string root, std::int64_t folder) : root_(std::move(root)), folder_(folder) {}

    // Files of the folder holding their newest save; names there that no save made (a conflict copy) counted apart.
    struct Tally {
        std::size_t holding = 0;
        std::size_t unexpected = 0;
    };
    // Each file's contents are downloaded once per version the service shows of it.
    Tally tally(const std::map<std::string, std::string>& newest) {
        Tally result;
        for (const auto& item : listing()) {
            const auto name = item.at("name").get<std::string>();
            const auto wanted = newest.find(name);
            if (wanted == newest.end()) {
                ++result.unexpected;
                continue;
            }
            const auto id = item.at("id").get<std::int64_t>();
            const auto version = std::to_string(id) + "/" + item.value("rev", "");
            auto& known = checked_[name];
            if (known.first != version) {
                // Replaced since the listing: the next look finds the newer item.
                const auto contents = download(id);
                if (!contents) continue;
                known = {version, *contents};
            }
            if (known.second == wanted->second) ++result.holding;
        }
        return result;
    }

private:
    platform::http::Response get(const std::string& url) const {
        platform::http::Request request;
        request.url = url;
        request.headers = {{"Accept", "application/json"}, {"Authorization", std::string("Bearer ") + apiKey}};
        request.connectTimeout = 10s;
        request.idleTimeout = 10s;
        return client_->send(request);
    }
    std::vector<nlohmann::json> listing() const {
        std::vector<nlohmann::json> items;
        std::optional<std::int64_t> after;
        for (;;) {
            const auto url = root_ + "/drive/items?parent=" + std::to_string(folder_) +
                             (after ? "&after=" + std::to_string(*after) : "");
            const auto answer = get(url);
            require(answer.status == 200, "the service answered " + std::to_string(answer.status) + " to " + url);
            const auto page = nlohmann::json::parse(answer.body);
            for (const auto& item : page.at("items")) items.push_back(item);
            if (!page.value("has_more", false)) return items;
            after = page.at("after").get<std::int64_t>();
        }
    }
    std::optional<std::string> download(std::int64_t id) const {
        const auto address = get(root_ + "/drive/items/" + std::to_string(id) + "/download");
        if (address.status != 200) return std::nullopt;
        platform::http::Request request;
        request.url = nlohmann::json::parse(address.body).at("url").get<std::string>();
        request.idleTimeout = 10s;
        const auto response = client_->send(request);
        if (response.status != 200) return std::nullopt;
        return response.body;
    }

    std::string root_;
    std::int64_t folder_;
    std::shared_ptr<platform::http::CurlHttpClient> client_ = trustingClient();
    std::map<std::string, std::pair<std::string, std::string>> checked_;  // by name: version, contents
};

// Waits until the service holds the newest save of every file; a figure counts those it lacks.
bool savesArrived(const std::string& figureName, ServiceFiles& service, const Saves& saves) {
    const auto& newest = saves.newest();
    const auto started = std::chrono::steady_clock::now();
    ServiceFiles::Tally tally;
    testsupport::waitFor(
        [&] {
            tally = service.tally(newest);
            return tally.holding == newest.size();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(arrivalDeadline));
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "  the service holds the newest save of %zu of %zu files (%d saves made), %.1f s after the last; "
        "%zu other files in the folder\n",
        tally.holding, newest.size(), saves.made(), waited, tally.unexpected);
    return bench::uncontrolledFigure(
        figureName, static_cast<double>(newest.size() - tally.holding + tally.unexpected), bench::Goal::atMost, 0,
        "a count: files of the folder on the service lacking their newest save, or made by no save, each file "
        "downloaded");
}

// The service process stopped while this lives: requests reach its sockets and are never answered.
class StoppedService {
public:
    explicit StoppedService(pid_t process) : process_(process) {
        require(::kill(process_, SIGSTOP) == 0, systemError("SIGSTOP to the service"));
        int status = 0;
        require(::waitpid(process_, &status, WUNTRACED) == process_ && WIFSTOPPED(status), "the service did not stop");
    }
    ~StoppedService() {
        ::kill(process_, SIGCONT);
        int status = 0;
        ::waitpid(process_, &status, WCONTINUED);
    }
    StoppedService(const StoppedService&) = delete;
    StoppedService& operator=(const StoppedService&) = delete;

private:
    pid_t process_;
};

// Whether a request to the service gets no answer within a second.
bool serviceSilent(const std::string& root) {
    platform::http::Request request;
    request.url = root + "/drive/items?parent=0";
    request.headers = {{"Authorization", std::string("Bearer ") + apiKey}};
    request.connectTimeout = 1s;
    request.idleTimeout = 1s;
    try {
        trustingClient()->send(request);
        return false;
    } catch (const platform::http::TransportError&) {
        return true;
    }
}

struct Case {
    std::string label;   // for the figures' names
    std::string title;   // for the comparison's heading
    std::string folder;  // on the service and in the mount
    std::int64_t folderID = 0;
    bool stopService = false;
};

// One case: a fresh mount with its folder listed, the service stopped if the case says so, the saves timed
// against the local ones, then the service answering again and its files read back.
bool runCase(const ServiceLayout& service, const Case& which, const std::string& fileSystem) {
    testsupport::TempDir temp;
    Mount mount(service, temp.path());
    // The program syncs nothing: the mount makes each save durable at its close.
    Saves mounted(mount.listed(which.folder), false);
    Saves local(localFolder(temp, "local"), true);
    ServiceFiles files(service.root, which.folderID);
    bool passed = true;
    {
        std::optional<StoppedService> stopped;
        if (which.stopService) {
            stopped.emplace(service.process);
            require(serviceSilent(service.root), "the stopped service still answers");
        }
        mounted.run(savesPerRun);
        local.run(savesPerRun);
        const auto comparison = bench::compare(
            which.title, "Drive mount, a run's median save", "local " + fileSystem + ", fdatasync, a run's median save",
            bench::defaultRounds, [&] { return mounted.run(savesPerRun); }, [&] { return local.run(savesPerRun); });
        mounted.describe("each save through the mount (the warm-up run included)");
        local.describe("each save in the local " + fileSystem + " folder, fdatasync before close");
        Saves shell(localFolder(temp, "shell"), false);
        shell.run(mounted.made());
        shell.describe("for reference, each save in the local " + fileSystem +
                       " folder as a shell's `>` makes it (not durable)");
        // New files and overwrites each: many more new files must not hide a slow overwrite.
        const auto p99 = std::max(mounted.newFiles(0.99), mounted.overwrites(0.99));
        char why[240];
        std::snprintf(why, sizeof why,
                      "a reading, not a ratio: the larger p99 of %d saves through the mount, new files (%.3f ms) "
                      "or overwrites (%.3f ms); the local durable save's p99 %.3f ms",
                      mounted.made(), mounted.newFiles(0.99), mounted.overwrites(0.99), local.all(0.99));
        passed &= bench::uncontrolledFigure("mount_save_p99_service_" + which.label + "_ms", p99, bench::Goal::atMost,
                                            p99LimitMs, why);
        passed &= bench::controlledFigure("mount_save_median_vs_local_service_" + which.label, comparison.timeRatio(),
                                          bench::Goal::atMost, againstLocalLimit, comparison.controlTimeRatio());
    }
    passed &= savesArrived("mount_saves_missing_on_service_" + which.label, files, mounted);
    return passed;
}

}  // namespace

int main() {
    // Made before the service's process is forked, so that both sides share it.
    testsupport::TestCertificate::shared();
    const auto service = startService();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::vector<Case> cases{
        {"20ms", "save of 4 KiB, service answering at a 20 ms round trip", "answering", service.answeringFolder, false},
        {"stopped", "save of 4 KiB, service stopped", "stopped", service.stoppedFolder, true},
    };
    testsupport::TempDir probe;
    const auto fileSystem = fileSystemOf(probe.path());
    std::printf(
        "Drive saves of %zu bytes (open O_CREAT|O_TRUNC, write, close), %d per run, %d rounds; "
        "data folder and local folder on %s\n",
        saveSize, savesPerRun, bench::defaultRounds, fileSystem.c_str());
    try {
        Mount mount(service, probe.path());
    } catch (const fp::FuseMountError& error) {
        for (const auto& which : cases)
            for (const auto& name :
                 {"mount_save_p99_service_" + which.label + "_ms", "mount_save_median_vs_local_service_" + which.label,
                  "mount_saves_missing_on_service_" + which.label})
                bench::skip(name, std::string("the Drive cannot be mounted here: ") + error.what());
        return 0;
    }
    bool passed = true;
    try {
        for (const auto& which : cases) passed &= runCase(service, which, fileSystem);
    } catch (const std::exception& error) {
        std::printf("drive_save_bench: %s\n", error.what());
        return 1;
    }
    return passed ? 0 : 1;
}
