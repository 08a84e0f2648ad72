// Reads one 512 MiB Drive file through the FUSE mount, first read (fetched
// from the storage host into the content store) and cached read (served from
// the store), against downloading it directly from the storage host, in one
// run, and prints the figures with their ratios.

#include "Platform/FileProvider/FuseFileSystem.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fp = platform::fileprovider;
using Clock = std::chrono::steady_clock;

constexpr std::size_t fileSize = 512ull * 1024 * 1024;

class StaticKey final : public vennacor::APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return "drive-key"; }
};

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads the whole file as a program would; returns the bytes read.
std::size_t readThrough(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return 0;
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(descriptor, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(got);
    ::close(descriptor);
    return total;
}

void report(const char* what, std::size_t bytes, double elapsed, double reference) {
    std::printf("%-34s %8.3f s  %9.1f MiB/s  %6.2f x direct time\n", what, elapsed,
                static_cast<double>(bytes) / (1024.0 * 1024.0) / elapsed, elapsed / reference);
}

}  // namespace

int main() {
    testsupport::TempDir temp;
    testsupport::FakeServer server;
    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive{server, storage, "drive-key"};
    std::string contents(fileSize, '\0');
    for (std::size_t index = 0; index < contents.size(); index += 4096) contents[index] = static_cast<char>(index / 4096);
    const auto id = drive.addFile(0, "big.bin", contents);
    contents.clear();
    contents.shrink_to_fit();

    // Direct download from the storage host.
    platform::http::CurlHttpClient client;
    platform::http::Request request;
    request.url = storage.url("/objects/" + std::to_string(id));
    std::size_t downloaded = 0;
    request.onData = [&](std::string_view chunk) {
        downloaded += chunk.size();
        return true;
    };
    auto start = Clock::now();
    client.send(request);
    const double direct = seconds(start);

    fp::FuseFileSystem::Options options;
    options.mountpoint = temp / "mount";
    options.dataFolder = temp / "data";
    options.serviceTimeout = std::chrono::minutes(5);
    std::filesystem::create_directories(options.mountpoint);
    std::unique_ptr<fp::FuseFileSystem> mount;
    try {
        mount = std::make_unique<fp::FuseFileSystem>(options, [&](fp::ManagerLookup lookup) {
            auto api = std::make_shared<vennacor::DriveAPI>(vennacor::DriveAPI::Dependencies{
                server.baseURL() + "/api/v1", nullptr, nullptr, std::make_shared<StaticKey>(), nullptr, nullptr});
            auto cache = std::make_shared<vennacor::DriveCache>(
                temp / "support", std::make_shared<platform::Settings>(temp / "settings.json"));
            return std::make_shared<vennacor::FileProviderExtension>(
                vennacor::FileProviderExtension::Dependencies{"drive", api, cache, std::move(lookup)});
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the Drive cannot be mounted here: %s\n", error.what());
        return 1;
    }

    const auto file = options.mountpoint / "big.bin";
    start = Clock::now();
    const auto firstBytes = readThrough(file);
    const double first = seconds(start);
    start = Clock::now();
    const auto cachedBytes = readThrough(file);
    const double cached = seconds(start);
    mount.reset();

    std::printf("512 MiB Drive file, one run\n");
    report("direct download (storage host)", downloaded, direct, direct);
    report("mount, first read (fetch + read)", firstBytes, first, direct);
    report("mount, cached read", cachedBytes, cached, direct);
    std::printf("ratios: first read / direct = %.2f, cached read / direct = %.2f, first / cached = %.2f\n",
                first / direct, cached / direct, first / cached);
    return downloaded == fileSize && firstBytes == fileSize && cachedBytes == fileSize ? 0 : 1;
}
