// Enumerating the Drive through the extension (every page, the cache files
// included) against fetching the same pages with plain HTTP calls, on the
// fake service over loopback: one folder of 10 000 items, and a working-set
// run that refreshes the root and 40 known folders. Prints its figures.

#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"
#include "Vennacor/FileProviderItem.h"
#include "tests/drive/DriveTestHost.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace {

namespace fp = platform::fileprovider;
using Clock = std::chrono::steady_clock;

constexpr const char* apiKey = "bench-key";
constexpr int rounds = 5;

class StaticKey final : public vennacor::APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return apiKey; }
};

// Median wall time of `rounds` runs, in milliseconds; `prepare` runs untimed before each.
double medianMilliseconds(const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Service {
    testsupport::FakeServer server;
    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive{server, storage, apiKey};
    std::string root = server.baseURL() + "/api/v1";
};

// Every page of one folder with plain GETs, following "after"; returns the item count.
std::size_t plainListing(platform::http::HttpClient& client, const std::string& root, std::int64_t folder) {
    std::size_t count = 0;
    std::optional<std::int64_t> after;
    while (true) {
        platform::http::Request request;
        request.url = root + "/drive/items?parent=" + std::to_string(folder) +
                      (after ? "&after=" + std::to_string(*after) : "");
        request.headers = {{"Accept", "application/json"}, {"Authorization", std::string("Bearer ") + apiKey}};
        const auto response = client.send(request);
        if (response.status != 200) throw std::runtime_error("listing failed");
        const auto page = nlohmann::json::parse(response.body);
        count += page.at("items").size();
        if (!page.value("has_more", false) || !page.contains("after")) return count;
        after = page.at("after").get<std::int64_t>();
    }
}

void plainChanges(platform::http::HttpClient& client, const std::string& root, const std::string& since) {
    platform::http::Request request;
    request.url = root + "/drive/changes?since=" + since;
    request.headers = {{"Accept", "application/json"}, {"Authorization", std::string("Bearer ") + apiKey}};
    if (client.send(request).status != 200) throw std::runtime_error("changes failed");
}

struct Extension {
    testsupport::TempDir temp;
    std::shared_ptr<vennacor::DriveAPI> api;
    std::shared_ptr<vennacor::DriveCache> cache;
    drivetests::DriveTestHost host{temp / "tmp"};
    std::unique_ptr<vennacor::FileProviderExtension> extension;

    explicit Extension(const std::string& root) {
        api = std::make_shared<vennacor::DriveAPI>(
            vennacor::DriveAPI::Dependencies{root, nullptr, nullptr, std::make_shared<StaticKey>(), nullptr, nullptr});
        cache = std::make_shared<vennacor::DriveCache>(temp / "support",
                                                       std::make_shared<platform::Settings>(temp / "settings.json"));
        extension = std::make_unique<vennacor::FileProviderExtension>(
            vennacor::FileProviderExtension::Dependencies{"drive", api, cache, host.managerLookup()});
        host.attach(*extension);
    }
};

void report(const char* what, double extensionMs, double plainMs) {
    std::printf("%-44s extension %9.1f ms   plain HTTP %8.1f ms   ratio %6.2f\n", what, extensionMs, plainMs,
                extensionMs / plainMs);
}

void folderOf10000() {
    Service service;
    const auto folder = service.drive.addFolder(0, "Grand dossier");
    for (int index = 0; index < 10000; ++index) service.drive.addFile(folder, "f" + std::to_string(index), "");
    platform::http::CurlHttpClient client;

    std::unique_ptr<Extension> extension;
    const auto throughExtension = medianMilliseconds(
        [&] { extension = std::make_unique<Extension>(service.root); },  // a cold cache each round
        [&] {
            const auto listed = extension->host.enumerateAll(vennacor::FileProviderItem::identifier(folder));
            if (listed.error || listed.items.size() != 10000) throw std::runtime_error("enumeration failed");
        });
    const auto plain = medianMilliseconds([] {}, [&] {
        if (plainListing(client, service.root, folder) != 10000) throw std::runtime_error("plain listing failed");
    });
    report("folder of 10 000 items, 100 pages", throughExtension, plain);
}

void workingSetOf40Folders() {
    Service service;
    std::vector<std::int64_t> folders;
    for (int index = 0; index < 40; ++index) {
        folders.push_back(service.drive.addFolder(0, "Dossier " + std::to_string(index)));
        for (int item = 0; item < 50; ++item) service.drive.addFile(folders.back(), "f" + std::to_string(item), "");
    }
    platform::http::CurlHttpClient client;

    Extension extension(service.root);
    extension.host.enumerateAll(std::string(fp::rootContainerItemIdentifier));
    for (auto folder : folders) extension.host.enumerateAll(vennacor::FileProviderItem::identifier(folder));
    auto drained = extension.host.followWorkingSet(fp::dataFromText("0|0"));  // the feed is read to its end
    const auto anchor = drained.anchor;
    const auto cursor = std::string(anchor.begin(), std::find(anchor.begin(), anchor.end(), '|'));

    const auto throughExtension = medianMilliseconds([] {}, [&] {
        const auto run = extension.host.followWorkingSet(anchor);
        if (run.error) throw std::runtime_error("working set failed");
    });
    const auto plain = medianMilliseconds([] {}, [&] {
        plainChanges(client, service.root, cursor);
        plainListing(client, service.root, 0);
        for (auto folder : folders) plainListing(client, service.root, folder);
    });
    report("working set: root + 40 folders (2 040 items)", throughExtension, plain);
}

}  // namespace

int main() {
    std::printf("Drive enumeration on the loopback fake service, median of %d rounds\n", rounds);
    folderOf10000();
    workingSetOf40Folders();
    return 0;
}
