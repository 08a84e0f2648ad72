// Listing Drive folders of 10 000 and 100 000 items through the extension
// (every page, with a cold cache, and the cache's write to disk inside the
// time) against fetching and decoding the same pages with plain HTTP calls, on
// the fake service over TLS with no added delay; then `ls -l` of the 10 000-item
// folder through a freshly mounted Drive against the same plain fetch, and
// against that fetch followed by `ls -l` of a local folder of as many files (same
// names, same sizes) through a freshly mounted passthrough_ll, libfuse's own
// example: what FUSE itself costs the listing here. Both
// sides use warm connections and run interleaved ABBA with an A/A control.
// Prints the time and client CPU ratios, and the listing's peak memory growth
// per item, measured in a fresh process of its own.
// The service runs in a child process, so that its items, memory and CPU do
// not count.
//
//   drive_enumeration_bench                             every figure
//   drive_enumeration_bench --memory ROOT FOLDER COUNT CA-FILE    one listing in this fresh process; prints bytes per item

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "Vennacor/FileProviderItem.h"
#include "bench/BenchFigures.h"
#include "bench/PassthroughMount.h"
#include "bench/ServiceProcess.h"
#include "tests/drive/DriveTestHost.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fp = platform::fileprovider;
using namespace std::chrono_literals;

constexpr const char* apiKey = "bench-key";
constexpr double listingRatioLimit = 1.25;
constexpr double listingCpuLimit = 1.5;
constexpr double bytesPerItemLimit = 256;
constexpr double lsRatioLimit = 1.5;
constexpr double lsPassthroughRatioLimit = 1.1;

class StaticKey final : public vennacor::APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return apiKey; }
};

// What the service's process made: its API root and the folders it holds.
struct ServiceLayout {
    std::string root;
    std::vector<std::int64_t> folders;
};

// One folder in the root per entry of `itemCounts`, holding that many files, named "Dossier N".
ServiceLayout startService(const std::vector<int>& itemCounts) {
    std::istringstream layout(bench::startInChildProcess([&] {
        auto server = std::make_shared<testsupport::FakeServer>(bench::quietServerOptions(0ms, 10min));
        auto storage = std::make_shared<testsupport::FakeStorageHost>(
            testsupport::FakeStorageHost::Options{.tls = true, .keepLog = false});
        auto drive = std::make_shared<testsupport::FakeDriveRoutes>(*server, *storage, apiKey);
        std::ostringstream text;
        text << server->baseURL() << "/api/v1";
        for (std::size_t folderIndex = 0; folderIndex < itemCounts.size(); ++folderIndex) {
            const auto folder = drive->addFolder(0, "Dossier " + std::to_string(folderIndex));
            for (int index = 0; index < itemCounts[folderIndex]; ++index)
                drive->addFile(folder, std::to_string(index) + ".txt", "");
            text << " " << folder;
        }
        auto alive = std::make_shared<std::tuple<decltype(server), decltype(storage), decltype(drive)>>(server,
                                                                                                        storage, drive);
        return std::pair{text.str(), std::shared_ptr<void>(alive)};
    }));
    ServiceLayout service;
    layout >> service.root;
    for (std::int64_t folder; layout >> folder;) service.folders.push_back(folder);
    if (service.folders.size() != itemCounts.size()) throw std::runtime_error("the service did not start");
    return service;
}

// The authority the service's certificate comes from; a fresh process is told it.
std::filesystem::path& trustedAuthority() {
    static std::filesystem::path file;
    if (file.empty()) file = testsupport::TestCertificate::shared().caFile();
    return file;
}

std::shared_ptr<platform::http::CurlHttpClient> trustingClient() {
    return std::make_shared<platform::http::CurlHttpClient>(
        platform::http::CurlHttpClient::Options{trustedAuthority()});
}

std::shared_ptr<vennacor::DriveAPI> driveAPI(const std::string& root) {
    auto session = trustingClient();
    return std::make_shared<vennacor::DriveAPI>(
        vennacor::DriveAPI::Dependencies{root, session, session, std::make_shared<StaticKey>(), nullptr, nullptr});
}

// Every page of one folder with plain GETs, each decoded, following "after"; returns the item count.
std::size_t plainListing(platform::http::HttpClient& client, const std::string& root, std::int64_t folder) {
    std::size_t count = 0;
    std::optional<std::int64_t> after;
    while (true) {
        platform::http::Request request;
        request.url =
            root + "/drive/items?parent=" + std::to_string(folder) + (after ? "&after=" + std::to_string(*after) : "");
        request.headers = {{"Accept", "application/json"}, {"Authorization", std::string("Bearer ") + apiKey}};
        const auto response = client.send(request);
        if (response.status != 200) throw std::runtime_error("listing failed");
        const auto page = nlohmann::json::parse(response.body);
        count += page.at("items").size();
        if (!page.value("has_more", false) || !page.contains("after")) return count;
        after = page.at("after").get<std::int64_t>();
    }
}

// A fresh extension with a cold cache in a folder of its own, as the Drive starts.
struct Extension {
    testsupport::TempDir temp;
    std::shared_ptr<vennacor::DriveCache> cache;
    drivetests::DriveTestHost host{temp / "tmp"};
    std::unique_ptr<vennacor::FileProviderExtension> extension;

    explicit Extension(const std::string& root)
        : cache(std::make_shared<vennacor::DriveCache>(temp / "support",
                                                       std::make_shared<platform::Settings>(temp / "settings.json"))) {
        extension = std::make_unique<vennacor::FileProviderExtension>(
            vennacor::FileProviderExtension::Dependencies{"drive", driveAPI(root), cache, host.managerLookup()});
        host.attach(*extension);
    }

    // Every page, as the system pulls them, keeping only the count; then the cache written to disk.
    std::size_t list(std::int64_t folder) {
        std::size_t count = 0;
        auto enumerator = extension->enumerator(vennacor::FileProviderItem::identifier(folder));
        for (std::optional<fp::Page> page = fp::initialPageSortedByName(); page;) {
            const auto log = host.enumeratePage(*enumerator, *page);
            if (log.error) throw std::runtime_error("enumeration failed");
            count += log.items.size();
            page = log.nextPage;
        }
        enumerator->invalidate();
        cache->flush();
        return count;
    }
};

bench::Cost listThroughExtension(const std::string& root, std::int64_t folder, std::size_t count) {
    Extension extension(root);
    const bench::Meter meter;
    if (extension.list(folder) != count) throw std::runtime_error("enumeration incomplete");
    return meter.elapsed();
}

bench::Cost listPlainly(platform::http::HttpClient& client, const std::string& root, std::int64_t folder,
                        std::size_t count) {
    const bench::Meter meter;
    if (plainListing(client, root, folder) != count) throw std::runtime_error("plain listing incomplete");
    return meter.elapsed();
}

bool largeFolder(const ServiceLayout& service, std::size_t index, std::size_t count) {
    auto client = trustingClient();
    const auto folder = service.folders[index];
    const auto name = "listing_" + std::to_string(count);
    listThroughExtension(service.root, folder, count);
    listPlainly(*client, service.root, folder, count);
    const auto comparison = bench::compare(
        "listing " + std::to_string(count) + " items", "extension, cache flushed", "plain fetch", bench::defaultRounds,
        [&] { return listThroughExtension(service.root, folder, count); },
        [&] { return listPlainly(*client, service.root, folder, count); });
    bool passed = bench::controlledFigure(name + "_time_vs_plain", comparison.timeRatio(), bench::Goal::atMost,
                                          listingRatioLimit, comparison.controlTimeRatio());
    passed &= bench::controlledFigure(name + "_client_cpu_vs_plain", comparison.cpuRatio(), bench::Goal::atMost,
                                      listingCpuLimit, comparison.controlCpuRatio());
    return passed;
}

// `ls -l` as a user runs it, its output thrown away; false when it failed.
bool listWithLs(const std::filesystem::path& folder) {
    std::vector<std::string> texts{"ls", "-l", folder.string()};
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, "ls", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 1;
    return spawned && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh mount each run, so that the folder's listing is fetched, not remembered. The folder's path is
// resolved first (its parent listed), as the plain fetch starts from the folder's id.
bench::Cost lsThroughMount(const std::string& root, std::size_t folderIndex) {
    testsupport::TempDir temp;
    fp::FuseFileSystem::Options options;
    options.mountpoint = temp / "mount";
    options.dataFolder = temp / "data";
    options.mountType = contract::driveMountType;
    options.mountLocksFolder = temp / "locks";
    std::filesystem::create_directories(options.mountpoint);
    fp::FuseFileSystem mount(options, [&](fp::ManagerLookup lookup) {
        auto cache = std::make_shared<vennacor::DriveCache>(
            temp / "support", std::make_shared<platform::Settings>(temp / "settings.json"));
        return std::make_shared<vennacor::FileProviderExtension>(
            vennacor::FileProviderExtension::Dependencies{"drive", driveAPI(root), cache, std::move(lookup)});
    });
    const auto folder = options.mountpoint / ("Dossier " + std::to_string(folderIndex));
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("the folder is not in the mount");
    const bench::Meter meter;
    if (!listWithLs(folder)) throw std::runtime_error("ls through the mount failed");
    return meter.elapsed();
}

// What `ls -l` costs through FUSE itself (a lookup and attributes per entry, sorting, printing), on a folder
// of the same names and sizes served by passthrough_ll, after the same plain fetch: the baseline a mount
// that adds nothing to FUSE but the fetch would reach. Both mounts fresh each run, the folder resolved first.
bool lsAgainstPassthrough(const ServiceLayout& service, platform::http::HttpClient& client, std::size_t count) {
    const char* name = "ls_10000_through_mount_vs_plain_plus_passthrough_ll";
    if (const auto reason = bench::PassthroughMount::unavailable()) {
        bench::skip(name, *reason);
        return true;
    }
    testsupport::TempDir local;
    const auto folder = local / "source" / "Dossier 0";
    std::filesystem::create_directories(folder);
    for (std::size_t index = 0; index < count; ++index) std::ofstream(folder / (std::to_string(index) + ".txt"));
    const auto plainThenPassthrough = [&] {
        const bench::PassthroughMount baseline(local / "source", local / "passthrough");
        const auto served = baseline.mountpoint() / "Dossier 0";
        if (!std::filesystem::is_directory(served)) throw std::runtime_error("the folder is not in passthrough_ll");
        const bench::Meter meter;
        if (plainListing(client, service.root, service.folders[0]) != count)
            throw std::runtime_error("plain listing incomplete");
        if (!listWithLs(served)) throw std::runtime_error("ls through passthrough_ll failed");
        return meter.elapsed();
    };
    plainThenPassthrough();
    const auto comparison = bench::compare(
        "ls -l of 10000 items through the mount, against FUSE's own", "ls -l, fresh mount",
        "plain fetch, then ls -l through passthrough_ll", bench::defaultRounds,
        [&] { return lsThroughMount(service.root, 0); }, plainThenPassthrough);
    return bench::controlledFigure(name, comparison.timeRatio(), bench::Goal::atMost, lsPassthroughRatioLimit,
                                   comparison.controlTimeRatio());
}

bool lsFolder(const ServiceLayout& service) {
    auto client = trustingClient();
    constexpr std::size_t count = 10000;
    try {
        lsThroughMount(service.root, 0);
    } catch (const fp::FuseMountError& error) {
        for (const char* name :
             {"ls_10000_through_mount_vs_plain", "ls_10000_through_mount_vs_plain_plus_passthrough_ll"})
            bench::skip(name, std::string("no FUSE mount here: ") + error.what());
        return true;
    }
    listPlainly(*client, service.root, service.folders[0], count);
    const auto comparison = bench::compare(
        "ls -l of 10000 items through the mount", "ls -l, fresh mount", "plain fetch", bench::defaultRounds,
        [&] { return lsThroughMount(service.root, 0); },
        [&] { return listPlainly(*client, service.root, service.folders[0], count); });
    bool passed = bench::controlledFigure("ls_10000_through_mount_vs_plain", comparison.timeRatio(),
                                          bench::Goal::atMost, lsRatioLimit, comparison.controlTimeRatio());
    passed &= lsAgainstPassthrough(service, *client, count);
    return passed;
}

// Peak memory growth per item of a listing in two fresh processes; the larger counts.
bool memoryFigure(const ServiceLayout& service, std::size_t index, std::size_t count) {
    const std::vector<std::string> arguments{"--memory", service.root, std::to_string(service.folders[index]),
                                             std::to_string(count), trustedAuthority().string()};
    const double first = bench::runSelf(arguments);
    const double second = bench::runSelf(arguments);
    if (first < 0 || second < 0) {
        std::printf("listing %zu: the memory run failed\n", count);
        return false;
    }
    std::printf("listing %zu items: peak memory growth in a fresh process %.1f bytes per item, again %.1f\n", count,
                first, second);
    return bench::uncontrolledFigure("listing_" + std::to_string(count) + "_peak_memory_bytes_per_item",
                                     std::max(first, second), bench::Goal::atMost, bytesPerItemLimit,
                                     bench::largerOfTwo(first, second, "bytes per item"));
}

int memoryRun(const std::string& root, std::int64_t folder, std::size_t count) {
    Extension extension(root);
    const double baseline = bench::residentMiB();
    bench::resetPeakResident();
    if (extension.list(folder) != count) return 1;
    std::printf("%.3f\n", (bench::peakResidentMiB() - baseline) * 1024.0 * 1024.0 / static_cast<double>(count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--memory") {
        trustedAuthority() = argv[5];
        return memoryRun(argv[2], std::atoll(argv[3]), static_cast<std::size_t>(std::atoll(argv[4])));
    }
    // Made before the service's process forks off, so both sides know it.
    trustedAuthority();
    const auto service = startService({10000, 100000});
    std::printf("Drive listing, TLS service with no added delay, %d rounds\n", bench::defaultRounds);
    bool passed = largeFolder(service, 0, 10000);
    passed &= largeFolder(service, 1, 100000);
    passed &= memoryFigure(service, 1, 100000);
    passed &= lsFolder(service);
    return passed ? 0 : 1;
}
