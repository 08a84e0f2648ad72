// The transfer engine uploading four files of 256 MiB to the fake service on
// loopback, against plain libcurl sending the same bytes in the same chunks
// over four parallel connections, in one run. Prints both throughputs, their
// ratio, and the engine's peak memory (the rise of VmHWM over the resident
// size before the run). The fake service runs in a child process so that its
// buffers do not count.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/TransferService.h"
#include "tests/support/FakeService.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tarvolin;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t fileSize = 256LL * 1024 * 1024;
constexpr std::int64_t chunkSize = 8LL * 1024 * 1024;
constexpr int fileCount = 4;
constexpr const char* apiKey = "bench-key";

// A /proc/self/status field in KiB.
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Serves the fake service from a child process until the parent goes away; returns its API root.
std::string startServiceProcess() {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        testsupport::FakeService service(testsupport::FakeServerOptions{.hostAlias = {}, .loggedBodyLimit = 0});
        service.setKeepUploadedBytes(false);
        service.setChunkSize(chunkSize);
        service.setFinalizingReads(0);
        service.addAccount(apiKey, [] {
            testsupport::FakeAccount account;
            account.email = "bench@example.org";
            return account;
        }());
        auto root = service.apiRoot() + "\n";
        if (::write(fds[1], root.data(), root.size()) < 0) std::_Exit(1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string root;
    char byte = 0;
    while (::read(fds[0], &byte, 1) == 1 && byte != '\n') root += byte;
    ::close(fds[0]);
    return root;
}

void writeFiles(const std::vector<fs::path>& files) {
    std::vector<char> block(1 << 20);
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

class EndSink : public TransferProgressSink {
public:
    void update(const Uuid&, const TransferUploadState& state) override {
        if (!state.is<TransferUploadState::Completed>() && !state.is<TransferUploadState::Failed>()) return;
        std::lock_guard lock(mutex_);
        final_ = state;
        ended_.notify_all();
    }
    TransferUploadState wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return final_.has_value(); });
        return *final_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<TransferUploadState> final_;
};

double engineRun(APIClient& api, const std::vector<fs::path>& files, const fs::path& folder) {
    TransferService engine(api, platform::SystemClock::shared(), folder / "pending-transfers.json");
    TransferDraft draft;
    for (const auto& file : files) {
        auto entries = TransferFileEntry::entries(file);
        draft.files.insert(draft.files.end(), entries.begin(), entries.end());
    }
    EndSink sink;
    auto begin = std::chrono::steady_clock::now();
    engine.start(Uuid::random(), draft, sink);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    auto state = sink.wait();
    if (auto* failed = state.as<TransferUploadState::Failed>()) {
        std::cerr << "engine run failed: " << failed->message << "\n";
        std::exit(1);
    }
    return seconds;
}

struct CurlBody {
    int fd;
    std::int64_t offset;
    std::int64_t left;
};

size_t readBody(char* buffer, size_t size, size_t count, void* data) {
    auto* body = static_cast<CurlBody*>(data);
    auto wanted = static_cast<std::int64_t>(size * count);
    if (wanted > body->left) wanted = body->left;
    auto got = ::pread(body->fd, buffer, static_cast<size_t>(wanted), body->offset);
    if (got <= 0) return got == 0 ? 0 : CURL_READFUNC_ABORT;
    body->offset += got;
    body->left -= got;
    return static_cast<size_t>(got);
}

size_t dropAnswer(char*, size_t size, size_t count, void*) { return size * count; }

// The same chunks, each file on its own thread and connection, straight from the file.
double curlRun(APIClient& api, const std::vector<fs::path>& files) {
    CreateTransferRequest request;
    for (const auto& file : files) request.files.push_back({file.filename().string(), fileSize, std::nullopt});
    request.expireDays = 7;
    auto created = api.createTransfer(request);
    auto uploadBase = api.baseURL().substr(0, api.baseURL().rfind('/')) + "/upload/chunk";

    auto begin = std::chrono::steady_clock::now();
    std::vector<std::jthread> threads;
    for (std::size_t index = 0; index < files.size(); ++index) {
        threads.emplace_back([&, index] {
            int fd = ::open(files[index].c_str(), O_RDONLY | O_CLOEXEC);
            CURL* handle = curl_easy_init();
            for (std::int64_t offset = 0; offset < fileSize; offset += chunkSize) {
                auto url = uploadBase + "?id=" + created.id + "&token=" + created.token +
                           "&file=" + std::to_string(created.files[index].id) + "&offset=" + std::to_string(offset);
                CurlBody body{fd, offset, std::min(chunkSize, fileSize - offset)};
                curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
                headers = curl_slist_append(headers, ("X-Upload-Offset: " + std::to_string(offset)).c_str());
                headers = curl_slist_append(headers, "Expect:");
                curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
                curl_easy_setopt(handle, CURLOPT_POST, 1L);
                curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
                curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
                curl_easy_setopt(handle, CURLOPT_READDATA, &body);
                curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.left));
                curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, dropAnswer);
                long status = 0;
                if (curl_easy_perform(handle) != CURLE_OK ||
                    (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
                    std::cerr << "curl chunk failed with status " << status << "\n";
                    std::exit(1);
                }
                curl_slist_free_all(headers);
            }
            curl_easy_cleanup(handle);
            ::close(fd);
        });
    }
    threads.clear();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

} // namespace

int main() {
    auto root = startServiceProcess();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto folder = fs::temp_directory_path() / ("tarvolin-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int index = 0; index < fileCount; ++index) files.push_back(folder / ("file" + std::to_string(index) + ".bin"));
    writeFiles(files);
    // Otherwise the engine's first fsync of its pending file waits for the whole
    // gigabyte just written to reach the disk, which measures the disk, not the engine.
    ::sync();

    platform::Settings settings{fs::path()};
    settings.set("serverBaseURL", root);
    platform::http::CurlHttpClient http;
    APIClient api(http, settings);
    api.setAPIKey(std::string(apiKey));

    // Each side runs twice, alternating, and keeps its better time, so that neither
    // gains from going second (warm caches, connections, CPU frequency).
    long baselineKiB = statusKiB("VmRSS");
    double engineSeconds = engineRun(api, files, folder);
    long peakKiB = statusKiB("VmHWM");
    double curlSeconds = curlRun(api, files);
    engineSeconds = std::min(engineSeconds, engineRun(api, files, folder));
    peakKiB = std::max(peakKiB, statusKiB("VmHWM"));
    curlSeconds = std::min(curlSeconds, curlRun(api, files));

    double megabytes = static_cast<double>(fileSize) * fileCount / (1024.0 * 1024.0);
    double engineRate = megabytes / engineSeconds;
    double curlRate = megabytes / curlSeconds;
    double peakMiB = static_cast<double>(peakKiB - baselineKiB) / 1024.0;
    double limitMiB = 4.0 * static_cast<double>(chunkSize) / (1024.0 * 1024.0) + 64.0;
    std::printf("files: %d x %lld MiB, chunk %lld MiB\n", fileCount, static_cast<long long>(fileSize >> 20),
                static_cast<long long>(chunkSize >> 20));
    std::printf("engine: %.2f s, %.1f MiB/s\n", engineSeconds, engineRate);
    std::printf("plain libcurl, 4 connections: %.2f s, %.1f MiB/s\n", curlSeconds, curlRate);
    std::printf("ratio engine/libcurl: %.3f (target >= 0.9)\n", engineRate / curlRate);
    std::printf("engine peak memory over baseline: %.1f MiB (VmHWM %ld KiB, baseline VmRSS %ld KiB; limit %.0f MiB)\n",
                peakMiB, peakKiB, baselineKiB, limitMiB);
    fs::remove_all(folder);
    return 0;
}
