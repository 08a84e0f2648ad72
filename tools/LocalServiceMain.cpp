// tarvolin-local-service: the fake service of the tests as a small program to
// run the application on, on loopback only: account, device linking (approved
// by itself a few seconds after it starts), transfers, contacts, the Drive and
// its storage, and the update manifest naming this build's own version. The
// account's Drive usage is what its Drive holds, of a 5 Go plan. It keeps its
// state in a folder: the one account's key ("account-key"), so that a device
// linked in an earlier run stays linked, and its Drive ("drive/"), so that the
// Drive's folders and files are there again at the next start; transfers last
// as long as the program. A sign-out deletes the device, as on the real
// service; the next linking hands the same account back, with its Drive. It
// prints its API root, writes it into "api-root", and into the application's
// settings ("serverBaseURL") when asked to.
//
//   tarvolin-local-service --state DIR [--app-settings FILE] [--approve-after SECONDS]
//   tarvolin-local-service --forget-in FILE    removes a "serverBaseURL" of this machine, then ends
//
// Stops on SIGINT, SIGTERM or SIGHUP.

#include "Platform/Files/Files.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeService.h"
#include "tests/support/FakeStorageHost.h"
#include "tools/LocalDriveStore.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

struct Arguments {
    std::optional<std::filesystem::path> forgetIn;
    std::filesystem::path state;
    std::optional<std::filesystem::path> appSettings;
    int approveAfter = 3;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string name = argv[index];
        const std::string value = argv[index + 1];
        if (name == "--state") arguments.state = value;
        else if (name == "--app-settings") arguments.appSettings = value;
        else if (name == "--approve-after") arguments.approveAfter = std::stoi(value);
        else if (name == "--forget-in") arguments.forgetIn = value;
        else return std::nullopt;
    }
    if (argc % 2 == 0 || (arguments.state.empty() && !arguments.forgetIn)) return std::nullopt;
    return arguments;
}

std::string newKey() {
    std::random_device random;
    std::string key = "local-";
    const char* digits = "0123456789abcdef";
    for (int index = 0; index < 32; ++index) key.push_back(digits[random() % 16]);
    return key;
}

// The account's key, made once and kept in the state folder.
std::string accountKey(const std::filesystem::path& state) {
    const auto file = state / "account-key";
    if (auto stored = platform::files::readFile(file); stored && !stored->empty()) {
        auto key = *stored;
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
        if (!key.empty()) return key;
    }
    auto key = newKey();
    platform::files::writeAtomically(file, key + "\n");
    return key;
}

const char* linkPage =
    "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>orvessa (service local)</title>"
    "<body style=\"font-family:sans-serif;max-width:32em;margin:4em auto\"><h1>Service local</h1>"
    "<p>Cet appareil sera relié automatiquement dans quelques secondes. Vous pouvez fermer cette page.</p>";

}  // namespace

int main(int argc, char** argv) {
    auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: tarvolin-local-service --state DIR [--app-settings FILE] [--approve-after SECONDS]\n"
                     "       tarvolin-local-service --forget-in FILE\n");
        return 2;
    }
    // A build with a real service: the application's root no longer points here.
    if (arguments->forgetIn) {
        platform::Settings settings(*arguments->forgetIn);
        auto root = settings.string("serverBaseURL");
        auto parts = root ? platform::http::parseURL(*root) : std::nullopt;
        if (parts && parts->scheme == "http" && platform::http::isLoopbackHost(parts->host))
            settings.remove("serverBaseURL");
        return 0;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::files::ensurePrivateDirectory(arguments->state);
    const std::string key = accountKey(arguments->state);
    const std::string email = "vous@exemple.fr";

    LocalDriveStore driveStore(arguments->state / "drive");
    testsupport::FakeService service;
    testsupport::FakeStorageHost storage;
    testsupport::FakeDriveRoutes drive(service.server(), storage, key, std::string(testsupport::FakeService::apiPath));
    service.setDeviceTiming(2, 900);
    testsupport::FakeAccount account;
    account.email = email;
    account.plan = "pro";
    account.driveIncluded = true;
    account.maxDays = 30;
    account.driveLimit = 5LL * 1024 * 1024 * 1024;
    account.measureDriveUsed = [&drive] { return drive.usedBytes(); };
    account.contactsBody = R"({"contacts":["camille@exemple.fr","sacha@exemple.fr"],)"
                           R"("groups":[{"n":"Équipe","e":["camille@exemple.fr","sacha@exemple.fr"]}]})";
    service.addAccount(key, account);
    if (!driveStore.load(drive)) {
        auto documents = drive.addFolder(0, "Documents");
        drive.addFile(documents, "Lisez-moi.txt", "Le Drive du service local.\n");
        drive.addFile(0, "Bienvenue.txt", "Bienvenue dans le Drive d’orvessa, servi par le service local.\n");
    }
    driveStore.save(drive);  // the welcome Drive too: its ids hold from now on
    // Kept after each change, before the change is answered, rather than at stop: a run ended by
    // SIGKILL, a crash or a machine switched off loses nothing the application was told is done.
    drive.onChange([&] { driveStore.save(drive); });
    // No newer version: the application's check ends up to date.
    service.server().handle("GET", "/application-mac/version.json", [](const testsupport::ServedRequest&) {
        return testsupport::Reply::json(200, std::string(R"({"version":")") + TARVOLIN_VERSION + R"("})");
    });
    service.server().handle("GET", "/link", [](const testsupport::ServedRequest&) {
        testsupport::Reply reply;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = linkPage;
        return reply;
    });

    const std::string root = service.apiRoot();
    platform::files::writeAtomically(arguments->state / "api-root", root + "\n");
    if (arguments->appSettings) {
        platform::Settings settings(*arguments->appSettings);
        settings.set("serverBaseURL", root);
    }
    std::printf("tarvolin-local-service: %s (state in %s)\n", root.c_str(), arguments->state.c_str());
    std::fflush(stdout);

    // Approves each device linking a few seconds after it started.
    std::atomic<bool> stopping{false};
    std::thread approver([&] {
        std::map<std::string, std::chrono::steady_clock::time_point> seen;
        while (!stopping) {
            for (const auto& device : service.devices()) {
                if (device.state != testsupport::FakeDevice::State::pending) continue;
                auto now = std::chrono::steady_clock::now();
                auto [entry, added] = seen.emplace(device.deviceCode, now);
                if (now - entry->second >= std::chrono::seconds(arguments->approveAfter)) {
                    // A sign-out deleted the device, and the fake took the account with it: the same
                    // account, and so its Drive, comes back with the next linking, as on the real service.
                    service.addAccount(key, account);
                    service.approveDevice(device.deviceCode, key, email, "pro");
                    std::printf("tarvolin-local-service: linked the device \"%s\" (%s)\n", device.name.c_str(),
                                device.userCode.c_str());
                    std::fflush(stdout);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });

    int received = 0;
    sigwait(&stopSignals, &received);
    stopping = true;
    approver.join();
    service.server().stop();  // before the Drive's routes go: the account's usage reads them
    return 0;
}
