// Reading Drive files through the FUSE mount against the same bytes fetched
// with plain libcurl, or served from a local folder by libfuse's own
// passthrough_ll (what any FUSE file system costs here: no FUSE file system
// reaches a plain local read), with a 20 ms round trip on the API and the
// storage host (TLS). The mounts share one HTTP client, as the Drive program's
// do. Each comparison runs interleaved ABBA with an A/A control:
// - the first read of a 512 MiB file (a fresh mount, the folder's listing known,
//   connections warm) against plain libcurl downloading it on one warm connection;
// - the first byte of a small file not yet fetched, against plain libcurl's first
//   byte, warm against warm and cold against cold (hosts that close idle
//   connections at once, so neither side finds one); the warm one also against
//   two round trips (the download's address, then its first bytes) and 3 ms, a
//   round trip being plain libcurl's first byte on its kept handle;
// - reads again of files through the mount that fetched them (the kernel's page
//   cache of the mount's files may serve them, as the mount keeps it while the
//   item's version holds) against passthrough_ll reading the same bytes from its
//   own page cache. A read from the page cache costs what the file's cached pages
//   cost, which differs from file to file and from one filling to the next: each
//   run reads eight files after dropping and filling again their pages, on each
//   side alike, and the control sets a second passthrough_ll mount of its own
//   files against the first;
// - a read through a fresh mount, served by its content store, against the
//   first read through a fresh passthrough_ll mount: the remount dropped each
//   mount's page cache, and both files under them are in the page cache (and,
//   without a target, both dropped from it); four reads a run;
// - the bytes the storage host sent for `head -c 65536` of a large file, counted
//   for that object alone.
// Prints its figures; those against passthrough_ll are skipped when it cannot be
// built or mounted here. Arguments, when given, name the figures to measure.

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "bench/BenchFigures.h"
#include "bench/DriveMount.h"
#include "bench/PassthroughMount.h"
#include "bench/ServiceProcess.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fp = platform::fileprovider;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t largeSize = 512ull * 1024 * 1024;
constexpr std::size_t smallSize = 1024 * 1024;
constexpr std::size_t headBytes = 65536;
// The files read again from the page cache: as many per side, each this long.
constexpr int cachedFiles = 8;
constexpr std::size_t cachedSize = 64ull * 1024 * 1024;
// A read from the page cache is bound by the memory's bandwidth, which other work on the machine shares:
// more rounds than the other figures, so that the median stands on more of them.
constexpr int cachedRounds = 11;
constexpr auto roundTrip = 20ms;
// Hosts that close a connection idle this long, and how long the cold runs wait for it.
constexpr auto coldKeepAlive = 100ms;
constexpr auto coldWait = 300ms;
// What the mount's own work may add to the two round trips of a first byte.
constexpr auto firstByteAllowance = 3ms;
// The storage host sends an entity tag and a date, so a fetch cut short can resume later.
constexpr auto storageValidators = testsupport::FakeStorageHost::Behaviour::Validators::both;

std::shared_ptr<platform::http::CurlHttpClient> trustingClient() {
    return std::make_shared<platform::http::CurlHttpClient>(
        platform::http::CurlHttpClient::Options{testsupport::TestCertificate::shared().caFile()});
}

// The API and the storage host, 20 ms away, holding the files the runs read; one
// HTTP client for every mount, so a fresh mount finds the connections left warm.
struct Service {
    testsupport::FakeServer server;
    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive{server, storage, "drive-key"};
    std::string root = server.baseURL() + "/api/v1";
    std::shared_ptr<platform::http::CurlHttpClient> session = trustingClient();

    explicit Service(std::chrono::milliseconds keepAlive)
        : server(bench::quietServerOptions(roundTrip, keepAlive)), storage([&] {
              testsupport::FakeStorageHost::Options options{
                  .tls = true, .keepAliveTimeout = keepAlive, .keepLog = false};
              bench::setRoundTrip(options, roundTrip);
              return options;
          }()) {
        storage.behave({.validators = storageValidators});
    }

    std::string objectURL(std::int64_t id) const { return storage.url(objectPath(id)); }
    static std::string objectPath(std::int64_t id) { return "/objects/" + std::to_string(id); }
};

// The Drive mounted in `folder` (its content store and cache kept there across mounts).
class Mount {
public:
    Mount(const Service& service, const fs::path& folder)
        : mount_(bench::mountDrive(service.root, "drive-key", service.session, folder, std::chrono::minutes(5))) {}

    // The path of a file, its listing known (looked up once).
    fs::path known(const std::string& name) const {
        const auto path = mount_->mountpoint() / name;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("lookup failed: " + name);
        return path;
    }

private:
    std::unique_ptr<fp::FuseFileSystem> mount_;
};

std::string cachedName(int file) { return "cached-" + std::to_string(file) + ".bin"; }

// Reads up to `limit` bytes as a program would; returns the count.
std::size_t readFile(const fs::path& path, std::size_t limit) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    static std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    for (ssize_t got;
         total < limit && (got = ::read(descriptor, buffer.data(), std::min(buffer.size(), limit - total))) > 0;)
        total += static_cast<std::size_t>(got);
    ::close(descriptor);
    return total;
}

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

struct Transfer {
    std::size_t bytes = 0;
};

size_t count(char*, size_t size, size_t items, void* data) {
    static_cast<Transfer*>(data)->bytes += size * items;
    return size * items;
}

// Plain libcurl on one handle: warm when the handle is kept, cold when made afresh.
class Direct {
public:
    Direct() : handle_(curl_easy_init()) {}
    ~Direct() { curl_easy_cleanup(handle_); }

    // Seconds to the first byte of `url` (a 64 KiB range, so the connection stays usable).
    double firstByte(const std::string& url) {
        Transfer transfer;
        prepare(url, transfer);
        curl_easy_setopt(handle_, CURLOPT_RANGE, "0-65535");
        perform();
        curl_off_t start = 0;
        curl_easy_getinfo(handle_, CURLINFO_STARTTRANSFER_TIME_T, &start);
        return static_cast<double>(start) / 1e6;
    }

    std::size_t download(const std::string& url) {
        Transfer transfer;
        prepare(url, transfer);
        perform();
        return transfer.bytes;
    }

private:
    void prepare(const std::string& url, Transfer& transfer) {
        curl_easy_reset(handle_);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_CAINFO, testsupport::TestCertificate::shared().caFile().c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, count);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    }
    void perform() {
        long status = 0;
        require(curl_easy_perform(handle_) == CURLE_OK &&
                    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status / 100 == 2,
                "direct download failed");
    }

    CURL* handle_;
};

bench::Cost timed(const std::function<void()>& work) {
    const bench::Meter meter;
    work();
    return meter.elapsed();
}

// A read of a file in the page cache takes a few milliseconds: each run times
// this many reads, so that a moment of load on the machine weighs less.
constexpr int readsPerRun = 4;

bench::Cost summed(const std::function<bench::Cost()>& run) {
    bench::Cost total;
    for (int read = 0; read < readsPerRun; ++read) {
        const auto cost = run();
        total.seconds += cost.seconds;
        total.cpuSeconds += cost.cpuSeconds;
    }
    return total;
}

// Time to the first byte read through a fresh mount; the rest of the small file is read untimed,
// so the mount's download ends and its connection goes back to the pool.
bench::Cost mountFirstByte(const Service& service, bool cold) {
    testsupport::TempDir temp;
    Mount mount(service, temp.path());
    const auto path = mount.known("small.bin");
    if (cold) std::this_thread::sleep_for(coldWait);
    const bench::Meter meter;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    require(descriptor >= 0 && ::read(descriptor, &byte, 1) == 1, "first byte through the mount failed");
    const auto cost = meter.elapsed();
    ::close(descriptor);
    require(readFile(path, smallSize) == smallSize, "small read through the mount incomplete");
    return cost;
}

// The mount's first byte against two round trips and the allowance, a round trip being the
// plain side's first byte in the same round: the median of the rounds' own ratios.
double againstTwoRoundTrips(const bench::Comparison& comparison) {
    const double allowance = std::chrono::duration<double>(firstByteAllowance).count();
    std::vector<double> ratios;
    for (std::size_t slot = 0; slot + 1 < comparison.subject.size(); slot += 2) {
        const double mount = comparison.subject[slot].seconds + comparison.subject[slot + 1].seconds;
        const double roundTrips = comparison.baseline[slot].seconds + comparison.baseline[slot + 1].seconds;
        ratios.push_back(mount / (2 * roundTrips + 2 * allowance));
    }
    return bench::spreadOf(ratios).median;
}

bool firstByteFigures(const Service& warmService, const Service& coldService, std::int64_t warmId,
                      std::int64_t coldId) {
    Direct warm;
    warm.firstByte(warmService.objectURL(warmId));
    mountFirstByte(warmService, false);
    const auto warmComparison = bench::compare(
        "first byte, warm, 20 ms round trip", "fresh mount, listing known", "plain libcurl, kept handle",
        bench::defaultRounds, [&] { return mountFirstByte(warmService, false); },
        [&] {
            return bench::Cost{warm.firstByte(warmService.objectURL(warmId)), 0};
        });
    const auto coldComparison = bench::compare(
        "first byte, cold, 20 ms round trip", "fresh mount, idle connections closed", "plain libcurl, new handle",
        bench::defaultRounds, [&] { return mountFirstByte(coldService, true); },
        [&] {
            Direct cold;
            return bench::Cost{cold.firstByte(coldService.objectURL(coldId)), 0};
        });
    bool passed = bench::controlledFigure("mount_first_byte_warm_vs_direct", warmComparison.timeRatio(),
                                          bench::Goal::atMost, 2.1, warmComparison.controlTimeRatio());
    const auto roundTrips = bench::secondsOf(warmComparison.baseline);
    std::printf(
        "first byte, warm: one round trip (plain libcurl's first byte) %.1f ms median, so the bound is "
        "2 x %.1f + %lld ms\n",
        roundTrips.median * 1e3, roundTrips.median * 1e3, static_cast<long long>(firstByteAllowance.count()));
    passed &= bench::controlledFigure("mount_first_byte_warm_vs_two_round_trips", againstTwoRoundTrips(warmComparison),
                                      bench::Goal::atMost, 1.0, warmComparison.controlTimeRatio());
    passed &= bench::controlledFigure("mount_first_byte_cold_vs_direct", coldComparison.timeRatio(),
                                      bench::Goal::atMost, 2.1, coldComparison.controlTimeRatio());
    return passed;
}

bool firstReadFigure(const Service& service, std::int64_t id) {
    Direct direct;
    const auto mountRead = [&] {
        testsupport::TempDir temp;
        Mount mount(service, temp.path());
        const auto path = mount.known("big.bin");
        return timed([&] { require(readFile(path, largeSize) == largeSize, "first read incomplete"); });
    };
    const auto directRead = [&] {
        return timed([&] { require(direct.download(service.objectURL(id)) == largeSize, "download incomplete"); });
    };
    mountRead();
    directRead();
    const auto comparison =
        bench::compare("first read of 512 MiB, 20 ms round trip", "fresh mount, listing known",
                       "plain libcurl, one warm connection", bench::defaultRounds, mountRead, directRead);
    return bench::controlledFigure("mount_first_read_throughput_vs_libcurl", 1.0 / comparison.timeRatio(),
                                   bench::Goal::atLeast, 0.95, 1.0 / comparison.controlTimeRatio());
}

// Reads served by the mount against passthrough_ll; says what the storage host sent meanwhile.
bench::Comparison againstPassthrough(const Service& service, std::int64_t id, const std::string& name,
                                     const std::string& subjectName, const std::string& baselineName,
                                     const std::function<bench::Cost()>& read,
                                     const std::function<bench::Cost()>& baselineRead) {
    const auto sentBefore = service.storage.bytesSent(Service::objectPath(id));
    auto comparison = bench::compare(name, subjectName, baselineName, bench::defaultRounds, read, baselineRead);
    std::printf("  bytes the storage host sent for the file meanwhile: %zu\n",
                service.storage.bytesSent(Service::objectPath(id)) - sentBefore);
    return comparison;
}

bool throughputFigure(const bench::Comparison& comparison, const std::string& figure, double target) {
    return bench::controlledFigure(figure, 1.0 / comparison.timeRatio(), bench::Goal::atLeast, target,
                                   1.0 / comparison.controlTimeRatio());
}

// Every regular file under `path` (or `path` itself), read whole or dropped from the page cache.
void forEachFile(const fs::path& path, const std::function<void(const fs::path&)>& act) {
    if (fs::is_regular_file(path)) return act(path);
    for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file()) act(entry.path());
}

void dropPageCache(const fs::path& path) {
    forEachFile(path, [](const fs::path& file) {
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return;
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close(descriptor);
    });
}

void warmPageCache(const fs::path& path) {
    forEachFile(path, [](const fs::path& file) { readFile(file, SIZE_MAX); });
}

void readWhole(const fs::path& path, std::size_t size = largeSize) {
    require(readFile(path, size) == size, "read incomplete");
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    require(static_cast<bool>(out.flush()), "cannot write a baseline file");
}

// The files' pages dropped and filled again through their mount (untimed), then read `readsPerRun` times over.
bench::Cost cachedReads(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        dropPageCache(path);
        readWhole(path, cachedSize);
    }
    return summed([&] {
        return timed([&] {
            for (const auto& path : paths) readWhole(path, cachedSize);
        });
    });
}

// Files read again through the mount that fetched them, its page cache kept, against passthrough_ll's page cache
// of its own copies; the control sets a second passthrough_ll mount, of other copies, against the first.
bool cachedReadFigure(const Service& service, const std::vector<std::int64_t>& ids) {
    testsupport::TempDir temp;
    const auto content = service.storage.object(Service::objectPath(ids.front()));
    std::vector<fs::path> mountPaths, baselinePaths, twinPaths;
    Mount mount(service, temp / "drive");
    const auto passthrough = [&](const std::string& name, std::vector<fs::path>& paths) {
        const auto source = temp / ("source-" + name);
        fs::create_directories(source);
        for (int file = 0; file < cachedFiles; ++file) writeFile(source / cachedName(file), *content);
        auto baseline = std::make_unique<bench::PassthroughMount>(source, temp / ("passthrough-" + name));
        for (int file = 0; file < cachedFiles; ++file) paths.push_back(baseline->mountpoint() / cachedName(file));
        return baseline;
    };
    const auto baseline = passthrough("a", baselinePaths);
    const auto twin = passthrough("b", twinPaths);
    for (int file = 0; file < cachedFiles; ++file) {
        mountPaths.push_back(mount.known(cachedName(file)));
        readWhole(mountPaths.back(), cachedSize);  // fetched: the mount's file is whole
    }
    const auto sentBefore = service.storage.bytesSent();
    const auto comparison = bench::compare(
        "files read again, same mount, their pages filled again each run", "mount, its page cache kept",
        "passthrough_ll, its page cache kept", cachedRounds, [&] { return cachedReads(mountPaths); },
        [&] { return cachedReads(baselinePaths); }, "passthrough_ll, another mount of other copies",
        [&] { return cachedReads(twinPaths); });
    std::printf("  bytes the storage host sent meanwhile: %zu\n", service.storage.bytesSent() - sentBefore);
    return throughputFigure(comparison, "mount_cached_read_vs_passthrough_ll", 0.95);
}

// The mount against passthrough_ll serving a local folder that holds the same bytes: through a fresh mount
// served by the content store against the first read through a fresh passthrough_ll mount, the files under
// both mounts in the page cache, and (no target) both dropped.
bool remountFigures(const Service& service, std::int64_t id) {
    testsupport::TempDir temp;
    const auto source = temp / "source";
    fs::create_directories(source);
    writeFile(source / "big.bin", *service.storage.object(Service::objectPath(id)));
    const auto drive = temp / "drive";
    const auto store = drive / "data";
    const auto baselineMountpoint = temp / "passthrough";
    {
        Mount mount(service, drive);
        readWhole(mount.known("big.bin"));  // fetched: the later mounts serve it from the content store
    }
    bool passed = true;
    // Each read: a fresh mount of each kind, its file looked up, then the files under both prepared alike.
    const auto remountedRead = [&](const std::function<void()>& prepare) {
        return summed([&] {
            Mount mount(service, drive);
            const auto path = mount.known("big.bin");
            prepare();
            return timed([&] { readWhole(path); });
        });
    };
    const auto baselineRead = [&](const std::function<void()>& prepare) {
        return summed([&] {
            const bench::PassthroughMount baseline(source, baselineMountpoint);
            const auto path = baseline.mountpoint() / "big.bin";
            struct stat status {};
            require(::stat(path.c_str(), &status) == 0, "lookup through passthrough_ll failed");
            prepare();
            return timed([&] { readWhole(path); });
        });
    };
    const auto bothWarm = [&] {
        warmPageCache(source);
        warmPageCache(store);
    };
    passed &= throughputFigure(againstPassthrough(
                                   service, id, "first read after a remount, the files under both mounts page-cached",
                                   "remounted, served by the content store", "passthrough_ll, freshly mounted",
                                   [&] { return remountedRead(bothWarm); }, [&] { return baselineRead(bothWarm); }),
                               "mount_read_after_remount_vs_passthrough_ll", 0.9);
    const auto bothCold = [&] {
        dropPageCache(source);
        dropPageCache(store);
    };
    const auto cold = againstPassthrough(
        service, id, "first read after a remount, the files under both mounts dropped from the page cache",
        "remounted, store file cold", "passthrough_ll, freshly mounted, file cold",
        [&] { return remountedRead(bothCold); }, [&] { return baselineRead(bothCold); });
    std::printf(
        "info mount_read_after_remount_cold_vs_passthrough_ll %.3f no target (control %.3f): the files "
        "under both mounts dropped from the page cache\n",
        1.0 / cold.timeRatio(), 1.0 / cold.controlTimeRatio());
    return passed;
}

// `head -c 65536` on a fresh mount each time; the mount is gone (its downloads ended) before counting.
bool headFigure(const Service& service, std::int64_t id) {
    std::vector<double> sent;
    for (int round = 0; round < 3; ++round) {
        const auto before = service.storage.bytesSent(Service::objectPath(id));
        {
            testsupport::TempDir temp;
            Mount mount(service, temp.path());
            require(readFile(mount.known("head.bin"), headBytes) == headBytes, "head failed");
        }
        sent.push_back(static_cast<double>(service.storage.bytesSent(Service::objectPath(id)) - before) /
                       (1024.0 * 1024.0));
    }
    const auto spread = bench::spreadOf(sent);
    std::printf("head -c 65536: the storage host sent %.2f / %.2f / %.2f MiB (min / median / max) of that file\n",
                spread.min, spread.median, spread.max);
    const std::string validators =
        storageValidators == testsupport::FakeStorageHost::Behaviour::Validators::none
            ? "the host gives no validator, so the mount cannot resume a fetch and may count the whole object"
            : "the host gives validators (entity tag, date), so the mount may stop a fetch and resume it later";
    return bench::uncontrolledFigure(
        "mount_head_64KiB_sent_mib", spread.max, bench::Goal::atMost, 4,
        "the bytes of that object alone, counted by the storage host; max of 3 mounts; " + validators);
}

// The figures each measurement gives, in the order they run.
const std::vector<std::pair<std::string, std::vector<std::string>>>& measurements() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> all{
        {"first read", {"mount_first_read_throughput_vs_libcurl"}},
        {"first byte",
         {"mount_first_byte_warm_vs_direct", "mount_first_byte_warm_vs_two_round_trips",
          "mount_first_byte_cold_vs_direct"}},
        {"cached read", {"mount_cached_read_vs_passthrough_ll"}},
        {"remount", {"mount_read_after_remount_vs_passthrough_ll"}},
        {"head", {"mount_head_64KiB_sent_mib"}},
    };
    return all;
}

bool needsPassthrough(const std::string& measurement) {
    return measurement == "cached read" || measurement == "remount";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> asked(argv + 1, argv + argc);
    std::vector<std::string> chosen;  // the measurements that give an asked figure, or all
    for (const auto& [measurement, figures] : measurements()) {
        const auto isAsked = [&](const std::string& figure) {
            return std::find(asked.begin(), asked.end(), figure) != asked.end();
        };
        if (asked.empty() || std::any_of(figures.begin(), figures.end(), isAsked)) chosen.push_back(measurement);
    }
    const auto figuresOf = [&](const std::function<bool(const std::string&)>& which) {
        std::vector<std::string> names;
        for (const auto& [measurement, figures] : measurements())
            if (std::find(chosen.begin(), chosen.end(), measurement) != chosen.end() && which(measurement))
                names.insert(names.end(), figures.begin(), figures.end());
        return names;
    };

    curl_global_init(CURL_GLOBAL_DEFAULT);
    Service warm(10min);
    Service cold(coldKeepAlive);
    std::string contents(largeSize, '\0');
    for (std::size_t index = 0; index < contents.size(); index += 4096)
        contents[index] = static_cast<char>(index / 4096);
    const auto big = warm.drive.addFile(0, "big.bin", contents);
    const auto head = warm.drive.addFile(0, "head.bin", contents);
    contents.resize(cachedSize);
    std::vector<std::int64_t> cached;
    for (int file = 0; file < cachedFiles; ++file) cached.push_back(warm.drive.addFile(0, cachedName(file), contents));
    contents.resize(smallSize);
    const auto warmSmall = warm.drive.addFile(0, "small.bin", contents);
    const auto coldSmall = cold.drive.addFile(0, "small.bin", contents);
    contents = std::string();

    std::printf("Drive mount over TLS, %lld ms round trip, %d rounds\n", static_cast<long long>(roundTrip.count()),
                bench::defaultRounds);
    bool passed = true;
    try {
        testsupport::TempDir probe;
        Mount mount(warm, probe.path());
    } catch (const fp::FuseMountError& error) {
        for (const auto& name : figuresOf([](const std::string&) { return true; }))
            bench::skip(name, std::string("the Drive cannot be mounted here: ") + error.what());
        return 0;
    }
    const auto passthroughMissing =
        figuresOf(needsPassthrough).empty() ? std::nullopt : bench::PassthroughMount::unavailable();
    if (passthroughMissing)
        for (const auto& name : figuresOf(needsPassthrough)) bench::skip(name, *passthroughMissing);
    for (const auto& measurement : chosen) {
        if (needsPassthrough(measurement) && passthroughMissing) continue;
        if (measurement == "first read") passed &= firstReadFigure(warm, big);
        else if (measurement == "first byte") passed &= firstByteFigures(warm, cold, warmSmall, coldSmall);
        else if (measurement == "cached read") passed &= cachedReadFigure(warm, cached);
        else if (measurement == "remount") passed &= remountFigures(warm, big);
        else if (measurement == "head") passed &= headFigure(warm, head);
    }
    return passed ? 0 : 1;
}
