// The transfer engine uploading to the fake service over TLS on loopback
// against plain libcurl doing the same work: the creation request, every file's
// chunks over four parallel connections, the completion and the read of the
// transfer that follows it. Four files of 256 MiB with no added delay, then a
// thousand files of 1 MiB with none and with a 20 ms round trip. Both sides keep
// their connections from run to run (warm against warm), and run interleaved
// ABBA with an A/A control. Prints the time and CPU ratios, and the engine's
// peak memory measured in a fresh process of its own.
// The fake service runs in a child process that keeps only counts, so its
// buffers and CPU do not count.
//
//   transfer_upload_bench                               every figure
//   transfer_upload_bench --memory ROOT FOLDER COUNT CA-FILE    one engine run in this fresh process; prints MiB

#include "Platform/Concurrency/Clock.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/TransferService.h"
#include "bench/BenchFigures.h"
#include "bench/ServiceProcess.h"
#include "tests/support/FakeService.h"
#include "tests/support/TestCertificate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvolin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Given to the fake service and used by PlainClient to cut files: 256 MiB makes 32 chunks, 1 MiB
// makes a single short one.
constexpr std::int64_t chunkSize = 8LL * 1024 * 1024;
constexpr const char* apiKey = "bench-key";
constexpr double memoryLimitMiB = 8;

// One workload and its pass marks. `minimumRatio` is the lowest accepted engine throughput divided
// by plain libcurl's; `cpuFigure` decides whether CPU is judged as well.
struct Scenario {
    std::string name;
    int fileCount;
    std::int64_t fileSize;
    double minimumRatio;
    bool cpuFigure;
};

// The lambda runs in the child, and the shared pointer it returns keeps the service alive there;
// the parent gets only the root's text. The ten-minute keep-alive lets one side's connections stay
// open while the other side takes its turn.
std::string serviceRoot(std::chrono::milliseconds roundTrip) {
    return bench::startInChildProcess([roundTrip] {
        auto service = std::make_shared<testsupport::FakeService>(bench::quietServerOptions(roundTrip, 10min));
        service->setKeepUploadedBytes(false);
        service->setChunkSize(chunkSize);
        service->setFinalizingReads(0);
        service->addAccount(apiKey, [] {
            testsupport::FakeAccount account;
            account.email = "bench@example.org";
            account.maxFiles = 2000;
            return account;
        }());
        return std::pair{service->apiRoot(), std::shared_ptr<void>(service)};
    });
}

// Fills each file with xorshift output seeded from its index, so contents repeat from run to run
// but differ between files. The seed must not be zero, since xorshift would then yield only zeros.
// Whole blocks are written, so a size above 1 MiB must be a multiple of 1 MiB to come out exact.
void writeFiles(const std::vector<fs::path>& files, std::int64_t fileSize) {
    std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(fileSize, 1 << 20)));
    for (std::size_t index = 0; index < files.size(); ++index) {
        std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(index);
        std::ofstream out(files[index], std::ios::binary);
        for (std::int64_t written = 0; written < fileSize; written += static_cast<std::int64_t>(block.size())) {
            for (auto& byte : block) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = static_cast<char>(state);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
}

// Only builds paths and touches no disk. The same folder and count give the same names, which is
// how the fresh memory process finds the files its parent wrote.
std::vector<fs::path> filesIn(const fs::path& folder, int count) {
    std::vector<fs::path> files;
    for (int index = 0; index < count; ++index) files.push_back(folder / ("file" + std::to_string(index) + ".bin"));
    return files;
}

// Turns the engine's progress callbacks into a blocking wait for the end. `final_` is never
// cleared, so each run needs a sink of its own.
class EndSink : public TransferProgressSink {
public:
    void update(const Uuid&, const TransferUploadState& state) override {
        if (!state.is<TransferUploadState::Completed>() && !state.is<TransferUploadState::Failed>()) return;
        std::lock_guard lock(mutex_);
        final_ = state;
        // Notified with the lock still held: the waiter cannot return, and its caller cannot
        // destroy the sink, before this call is done with the condition variable.
        ended_.notify_all();
    }
    TransferUploadState wait() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a transfer that ended before `wait` was called, when the
        // notification has already gone by.
        ended_.wait(lock, [&] { return final_.has_value(); });
        return *final_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<TransferUploadState> final_;
};

// The engine as the application drives it: a draft of the files, the whole transfer to its end.
struct Engine {
    // `http` and `settings` must stay declared above `api`: members are built in declaration
    // order, and the initialiser of `api` uses both.
    platform::http::CurlHttpClient http;
    platform::Settings settings;
    APIClient api;
    fs::path store;

    // The comma expression stores the server's address in `settings` before `api` is constructed,
    // then yields `http` as its first argument.
    Engine(const std::string& root, fs::path storeFolder, const fs::path& caFile)
        : http(platform::http::CurlHttpClient::Options{caFile}), settings(fs::path()),
          api((settings.set("serverBaseURL", root), http), settings),
          store(std::move(storeFolder) / "pending-transfers.json") {
        api.setAPIKey(std::string(apiKey));
    }

    // The HTTP client and API client last from run to run, while the TransferService is made anew
    // inside the measured span. The cost is read before the locals are destroyed, so tearing the
    // service down is not counted. A failed transfer ends the process, so its time never enters a
    // ratio.
    bench::Cost run(const std::vector<fs::path>& files) {
        const bench::Meter meter;
        TransferService engine(api, platform::SystemClock::shared(), store);
        TransferDraft draft;
        for (const auto& file : files) {
            auto entries = TransferFileEntry::entries(file);
            draft.files.insert(draft.files.end(), entries.begin(), entries.end());
        }
        EndSink sink;
        engine.start(Uuid::random(), draft, sink);
        const auto state = sink.wait();
        if (auto* failed = state.as<TransferUploadState::Failed>()) {
            std::cerr << "engine run failed: " << failed->message << "\n";
            std::exit(1);
        }
        return meter.elapsed();
    }
};

// libcurl may deliver one answer in several pieces, hence the append. Returning any other count
// than was offered would make it fail the transfer.
size_t gather(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The part of one chunk still to be sent. `offset` grows by what `left` loses, so their sum stays
// at the chunk's end.
struct FileBody {
    int fd;
    std::int64_t offset;
    std::int64_t left;
};

// Returning 0 tells libcurl that the body is complete, so that is kept for `left` reaching zero. A
// read error, or a file that ends before its chunk does, aborts the request instead. A short
// `pread` is fine: the next call goes on from the advanced offset.
size_t readFileBody(char* buffer, size_t size, size_t count, void* data) {
    auto* body = static_cast<FileBody*>(data);
    const auto wanted = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size * count), body->left));
    if (wanted == 0) return 0;
    const auto got = ::pread(body->fd, buffer, wanted, body->offset);
    if (got <= 0) return CURL_READFUNC_ABORT;
    body->offset += got;
    body->left -= got;
    return static_cast<size_t>(got);
}

// Plain libcurl with connections kept from run to run: one handle for the API
// calls and one per parallel file, each holding its own connection.
class PlainClient {
public:
    // `uploadBase_` swaps the root's last path segment for "upload": a root ending in
    // "/service/api" would give "/service/upload". It reads `root_`, not the moved-from parameter,
    // so `root_` must stay declared first.
    explicit PlainClient(std::string root)
        : root_(std::move(root)), uploadBase_(root_.substr(0, root_.rfind('/')) + "/upload"),
          caFile_(testsupport::TestCertificate::shared().caFile().string()) {
        api_ = curl_easy_init();
        for (auto& handle : uploaders_) handle = curl_easy_init();
    }
    ~PlainClient() {
        curl_easy_cleanup(api_);
        for (auto* handle : uploaders_) curl_easy_cleanup(handle);
    }

    // Does by hand what the engine does for a transfer: create, upload the chunks, complete, read
    // back. Each thread owns one uploader handle, as a curl handle must not be used by two threads
    // at once, and takes the next file when it is done with the last.
    bench::Cost run(const std::vector<fs::path>& files) {
        const bench::Meter meter;
        nlohmann::json request{{"files", nlohmann::json::array()}, {"expire_days", 7}};
        for (const auto& file : files)
            request["files"].push_back({{"name", file.filename().string()}, {"size", fs::file_size(file)}});
        const auto created = nlohmann::json::parse(call(api_, "POST", root_ + "/transfers", request.dump()));
        const auto id = created.at("id").get<std::string>();
        const auto token = created.at("token").get<std::string>();
        std::atomic<std::size_t> nextFile{0};
        std::vector<std::jthread> threads;
        for (auto* handle : uploaders_) {
            threads.emplace_back([&, handle] {
                // The atomic increment gives each index to one thread only. The index also picks
                // the file's id from the answer, which relies on the service listing files in the
                // order of the request.
                for (std::size_t index; (index = nextFile++) < files.size();) {
                    const auto fileId = created.at("files").at(index).at("id").get<std::int64_t>();
                    uploadFile(handle, files[index],
                               uploadBase_ + "/chunk?id=" + id + "&token=" + token + "&file=" + std::to_string(fileId));
                }
            });
        }
        // Destroying a jthread joins it, so every chunk has been answered before the completion
        // request goes out.
        threads.clear();
        call(api_, "POST", uploadBase_ + "/complete", nlohmann::json{{"id", id}, {"token", token}}.dump(), false);
        call(api_, "GET", root_ + "/transfers/" + id, {});
        return meter.elapsed();
    }

private:
    // The reset drops the last request's options but keeps the handle's open connections, which is
    // what keeps later runs warm. libcurl copies the URL string, so a temporary will do; `headers`
    // and `answer` are only pointed to and must live until `perform` has finished.
    void common(CURL* handle, const std::string& url, curl_slist* headers, std::string& answer) const {
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, gather);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    }

    // Takes over the header list and frees it once the transfer no longer needs it. Only status
    // 200 counts as success; a printed status of 0 means that no response arrived.
    static void perform(CURL* handle, curl_slist* headers) {
        long status = 0;
        const bool done = curl_easy_perform(handle) == CURLE_OK &&
                          curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        curl_slist_free_all(headers);
        if (!done) {
            std::cerr << "plain libcurl call failed with status " << status << "\n";
            std::exit(1);
        }
    }

    // The account API takes the key as a bearer token and in "X-API-Key"; the upload completion takes none.
    std::string call(CURL* handle, const char* method, const std::string& url, const std::string& body,
                     bool keyed = true) const {
        curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
        if (keyed) {
            headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + apiKey).c_str());
            headers = curl_slist_append(headers, (std::string("X-API-Key: ") + apiKey).c_str());
        }
        if (!body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
        std::string answer;
        common(handle, url, headers, answer);
        if (std::string(method) == "POST") {
            // POSTFIELDS switches the request to POST and does not copy the body, which the
            // caller's reference keeps alive through `perform`. Without it the freshly reset
            // handle sends a GET.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        perform(handle, headers);
        return answer;
    }

    // Sends one file's chunks in order, each as a request of its own on the same handle. With 8
    // MiB chunks, a 20 MiB file would go out as 8, 8 and 4 MiB at offsets 0, 8 and 16 MiB.
    void uploadFile(CURL* handle, const fs::path& file, const std::string& fileURL) const {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const auto size = static_cast<std::int64_t>(fs::file_size(file));
        for (std::int64_t offset = 0; offset < size; offset += chunkSize) {
            FileBody body{fd, offset, std::min(chunkSize, size - offset)};
            curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
            headers = curl_slist_append(headers, ("X-Upload-Offset: " + std::to_string(offset)).c_str());
            // An empty value removes the "Expect: 100-continue" header that libcurl may add to
            // large posts, and with it the wait for the server's go-ahead.
            headers = curl_slist_append(headers, "Expect:");
            std::string answer;
            common(handle, fileURL + "&offset=" + std::to_string(offset), headers, answer);
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, readFileBody);
            curl_easy_setopt(handle, CURLOPT_READDATA, &body);
            // With the length known, libcurl sends a Content-Length over HTTP/1.1 instead of
            // chunked encoding. It has to be read before `perform`, because the read callback
            // counts `left` down.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.left));
            perform(handle, headers);
        }
        ::close(fd);
    }

    std::string root_;
    std::string uploadBase_;
    std::string caFile_;
    CURL* api_ = nullptr;
    // Sized by the engine's own limit, so both sides upload the same number of files at once.
    std::array<CURL*, TransferService::maxParallelFiles> uploaders_{};
};

// Throughput of the engine over plain libcurl's: the time ratio turned over.
bool runScenario(const std::string& root, const fs::path& folder, const Scenario& scenario) {
    const auto files = filesIn(folder, scenario.fileCount);
    Engine engine(root, folder, testsupport::TestCertificate::shared().caFile());
    PlainClient plain(root);
    // One untimed run of each side: both then hold warm connections.
    engine.run(files);
    plain.run(files);
    const auto comparison = bench::compare(
        "upload " + scenario.name, "engine", "plain libcurl", bench::defaultRounds, [&] { return engine.run(files); },
        [&] { return plain.run(files); });
    const double megabytes = static_cast<double>(scenario.fileSize) * scenario.fileCount / (1024.0 * 1024.0);
    std::printf("  engine %.1f MiB/s, plain libcurl %.1f MiB/s (medians)\n",
                megabytes / bench::secondsOf(comparison.subject).median,
                megabytes / bench::secondsOf(comparison.baseline).median);
    bool passed = bench::controlledFigure("upload_" + scenario.name + "_throughput_vs_libcurl",
                                          1.0 / comparison.timeRatio(), bench::Goal::atLeast, scenario.minimumRatio,
                                          1.0 / comparison.controlTimeRatio());
    if (scenario.cpuFigure) {
        passed &= bench::controlledFigure("upload_" + scenario.name + "_client_cpu_vs_libcurl", comparison.cpuRatio(),
                                          bench::Goal::atMost, 1.05, comparison.controlCpuRatio());
    }
    return passed;
}

// The engine's peak memory in two fresh processes; the larger counts.
bool memoryFigure(const std::string& root, const fs::path& folder, const Scenario& scenario) {
    // With the program's name these make the six arguments `main` checks for, in the order it
    // reads them. The CA file is passed along so that the new process accepts the certificate the
    // running service already uses.
    const std::vector<std::string> arguments{"--memory", root, folder.string(), std::to_string(scenario.fileCount),
                                             testsupport::TestCertificate::shared().caFile().string()};
    const double first = bench::runSelf(arguments);
    const double second = bench::runSelf(arguments);
    if (first < 0 || second < 0) {
        std::printf("upload %s: the memory run failed\n", scenario.name.c_str());
        return false;
    }
    std::printf("upload %s: peak memory growth in a fresh process %.2f MiB, again %.2f MiB\n", scenario.name.c_str(),
                first, second);
    return bench::uncontrolledFigure("upload_" + scenario.name + "_peak_memory_mib", std::max(first, second),
                                     bench::Goal::atMost, memoryLimitMiB,
                                     bench::largerOfTwo(first, second, "MiB"));
}

// A fresh process: the rise of the peak resident size over the resident size before the engine ran.
int memoryRun(const std::string& root, const fs::path& folder, int count, const fs::path& caFile) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto files = filesIn(folder, count);
    Engine engine(root, folder, caFile);
    // Taken after the engine is built, and the peak is reset before the run, so set-up memory is
    // left out: a baseline of 20 MiB and a peak of 26 MiB print 6.000.
    const double baseline = bench::residentMiB();
    bench::resetPeakResident();
    engine.run(files);
    std::printf("%.3f\n", bench::peakResidentMiB() - baseline);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--memory")
        return memoryRun(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    // Made before the service's processes fork off, so every side knows it.
    testsupport::TestCertificate::shared();
    // Both services are forked before libcurl is set up and before any benchmark thread starts,
    // because a fork carries over only the calling thread.
    const auto immediate = serviceRoot(0ms);
    const auto distant = serviceRoot(20ms);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto folder = fs::temp_directory_path() / ("tarvolin-bench-" + std::to_string(::getpid()));

    std::printf("transfer engine against plain libcurl, TLS on loopback, %d rounds\n", bench::defaultRounds);
    bool passed = true;
    const Scenario large{"4x256MiB", 4, 256LL * 1024 * 1024, 0.97, true};
    const Scenario many{"1000x1MiB", 1000, 1024LL * 1024, 0.95, true};
    // The files stay in place until the memory figure is done, as its fresh processes upload them
    // again. `&=` does not short-circuit, so a missed goal still lets the remaining figures run,
    // and the exit status reports the miss at the end.
    for (const auto& scenario : {large, many}) {
        const auto files = folder / scenario.name;
        fs::create_directories(files);
        writeFiles(filesIn(files, scenario.fileCount), scenario.fileSize);
        // Otherwise the first runs wait for the files just written to reach the disk.
        ::sync();
        passed &= runScenario(immediate, files, scenario);
        if (scenario.fileCount > 4) {
            passed &= runScenario(distant, files,
                                  {scenario.name + "_20ms", scenario.fileCount, scenario.fileSize, 0.95, false});
        }
        passed &= memoryFigure(immediate, files, scenario);
        fs::remove_all(files);
    }
    fs::remove_all(folder);
    return passed ? 0 : 1;
}
