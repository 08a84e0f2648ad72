// How many connections the clients open to the service over TLS, counted by
// the fake service: 100 sequential Drive API calls, each on a thread of its
// own as the extension's operations are, and one 10 000-item listing through
// the extension; and how many full TLS handshakes ten calls spaced past the
// service's keep-alive cost, against plain libcurl with a TLS session cache
// making the same calls. Prints its figures.

#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "Vennacor/FileProviderItem.h"
#include "bench/BenchFigures.h"
#include "tests/drive/DriveTestHost.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* apiKey = "bench-key";
constexpr double connectionLimit = 4;
// The service closes idle connections this soon; the spaced calls wait longer between them.
constexpr auto shortKeepAlive = 100ms;
constexpr auto callSpacing = 250ms;
constexpr int spacedCalls = 10;

class StaticKey final : public vennacor::APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return apiKey; }
};

std::shared_ptr<vennacor::DriveAPI> driveAPI(const std::string& root) {
    platform::http::CurlHttpClient::Options options;
    options.caFile = testsupport::TestCertificate::shared().caFile();
    auto session = std::make_shared<platform::http::CurlHttpClient>(options);
    return std::make_shared<vennacor::DriveAPI>(
        vennacor::DriveAPI::Dependencies{root, session, session, std::make_shared<StaticKey>(), nullptr, nullptr});
}

// A service of its own for each measure, so that each starts with no warm connection.
struct Service {
    testsupport::FakeServer server{[] {
        testsupport::FakeServerOptions options;
        options.tls = true;
        options.connectionDelay = 20ms;
        options.requestDelay = 5ms;
        return options;
    }()};
    testsupport::FakeStorageHost storage{{.tls = true}};
    testsupport::FakeDriveRoutes drive{server, storage, apiKey};
    std::string root = server.baseURL() + "/api/v1";
};

std::size_t sequentialCalls() {
    Service service;
    auto api = driveAPI(service.root);
    for (int call = 0; call < 100; ++call) {
        std::thread([&] { api->list(0, std::nullopt); }).join();
    }
    return service.server.connectionCount();
}

std::size_t listing() {
    Service service;
    const auto folder = service.drive.addFolder(0, "Grand dossier");
    for (int index = 0; index < 10000; ++index) service.drive.addFile(folder, std::to_string(index) + ".txt", "");
    testsupport::TempDir temp;
    auto cache = std::make_shared<vennacor::DriveCache>(temp / "support",
                                                        std::make_shared<platform::Settings>(temp / "settings.json"));
    drivetests::DriveTestHost host(temp / "tmp");
    vennacor::FileProviderExtension extension(
        vennacor::FileProviderExtension::Dependencies{"drive", driveAPI(service.root), cache, host.managerLookup()});
    host.attach(extension);
    const auto listed = host.enumerateAll(vennacor::FileProviderItem::identifier(folder));
    if (listed.error || listed.items.size() != 10000) throw std::runtime_error("enumeration failed");
    return service.server.connectionCount();
}

// A service of its own that closes a connection soon after its last request.
struct ShortLivedService {
    testsupport::FakeServer server{[] {
        testsupport::FakeServerOptions options;
        options.tls = true;
        options.keepAliveTimeout = shortKeepAlive;
        return options;
    }()};
    testsupport::FakeStorageHost storage{{.tls = true}};
    testsupport::FakeDriveRoutes drive{server, storage, apiKey};
};

// Ten Drive API calls, each after the service closed the connection of the one before.
testsupport::HandshakeCounts spacedAPICalls() {
    ShortLivedService service;
    auto& server = service.server;
    auto api = driveAPI(server.baseURL() + "/api/v1");
    for (int call = 0; call < spacedCalls; ++call) {
        if (call > 0) std::this_thread::sleep_for(callSpacing);
        api->list(0, std::nullopt);
    }
    return server.handshakes();
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same with plain libcurl, new handles sharing a TLS session cache: shows what the service resumes.
testsupport::HandshakeCounts spacedPlainCalls() {
    ShortLivedService service;
    auto& server = service.server;
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    const auto url = server.baseURL() + "/api/v1/drive/items?parent=0";
    const auto authorization = std::string("Authorization: Bearer ") + apiKey;
    for (int call = 0; call < spacedCalls; ++call) {
        if (call > 0) std::this_thread::sleep_for(callSpacing);
        CURL* handle = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
        curl_easy_setopt(handle, CURLOPT_SHARE, share);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_CAINFO, testsupport::TestCertificate::shared().caFile().c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(handle) != CURLE_OK) throw std::runtime_error("plain call failed");
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    curl_share_cleanup(share);
    return server.handshakes();
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::printf("TLS service, 20 ms per new connection, 5 ms per request\n");
    bool passed = bench::uncontrolledFigure("connections_100_sequential_api_calls",
                                            static_cast<double>(sequentialCalls()), bench::Goal::atMost,
                                            connectionLimit, "a count of connections accepted by the service");
    passed &= bench::uncontrolledFigure("connections_listing_10000_items", static_cast<double>(listing()),
                                        bench::Goal::atMost, connectionLimit,
                                        "a count of connections accepted by the service");
    const auto plain = spacedPlainCalls();
    const auto client = spacedAPICalls();
    std::printf("%d calls %lld ms apart, the service closing idle connections after %lld ms:\n", spacedCalls,
                static_cast<long long>(callSpacing.count()), static_cast<long long>(shortKeepAlive.count()));
    std::printf("  Drive API client: %zu full TLS handshakes, %zu resumed\n", client.full, client.resumed);
    std::printf("  plain libcurl with a TLS session cache: %zu full, %zu resumed\n", plain.full, plain.resumed);
    const bool resumable = plain.full <= 1;
    const auto why = "a count of the service's handshakes; plain libcurl with a session cache made " +
                     std::to_string(plain.full) + " full and " + std::to_string(plain.resumed) + " resumed";
    if (resumable) {
        passed &= bench::uncontrolledFigure("tls_full_handshakes_10_spaced_calls", static_cast<double>(client.full),
                                            bench::Goal::atMost, 1, why);
    } else {
        bench::skip("tls_full_handshakes_10_spaced_calls", "the service resumes no session here: " + why);
    }
    return passed ? 0 : 1;
}
