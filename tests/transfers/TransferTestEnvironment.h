#pragma once
// What the engine and store tests share: the fake service on loopback with
// one account, a real API client pointed at it, a test clock, real files in a
// temporary folder, and a sink that records every report.

#include "Platform/Http/HttpClient.h"
#include "Platform/Settings/Settings.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Transfers/TransferDraft.h"
#include "Tarvolin/Transfers/TransferProgressSink.h"
#include "Tarvolin/Transfers/Uuid.h"
#include "tests/support/FakeService.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClock.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace transfertests {

inline constexpr const char* apiKey = "transfer-test-key";

// Deterministic bytes, different for each seed.
std::string patternBytes(std::int64_t size, unsigned seed);
std::string readWholeFile(const std::filesystem::path& file);

struct Environment {
    explicit Environment(testsupport::FakeServerOptions options = {});

    std::filesystem::path writeFile(const std::string& name, std::int64_t size, unsigned seed);
    // A link-mode draft of these files, each dropped by itself.
    tarvolin::TransferDraft draftOf(const std::vector<std::filesystem::path>& files) const;
    std::filesystem::path pendingFile() const { return folder / "data" / "pending-transfers.json"; }

    // Advances the test clock through every wait of the worker until `done`
    // holds; returns each wait asked for, in order.
    std::vector<std::chrono::nanoseconds> driveClockUntil(const std::function<bool()>& done,
                                                          std::chrono::seconds deadline = std::chrono::seconds(30));

    testsupport::TempDir folder;
    testsupport::FakeService service;
    platform::Settings settings{std::filesystem::path()};
    platform::http::CurlHttpClient http;  // trusts the test certificate, for a service over TLS
    tarvolin::APIClient api;
    platform::TestClock clock;
};

// Records every report; waits on them with a real-time deadline.
class RecordingSink : public tarvolin::TransferProgressSink {
public:
    void update(const tarvolin::Uuid& id, const tarvolin::TransferUploadState& state) override;

    std::vector<tarvolin::TransferUploadState> states(const tarvolin::Uuid& id) const;
    std::size_t count() const;
    // Waits until a report of this id is completed or failed.
    bool waitForEnd(const tarvolin::Uuid& id, std::chrono::seconds deadline = std::chrono::seconds(30)) const;
    bool ended(const tarvolin::Uuid& id) const;
    // While set, update() calls this first (it may block).
    void setHook(std::function<void(const tarvolin::TransferUploadState&)> hook);

private:
    bool endedLocked(const tarvolin::Uuid& id) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<tarvolin::Uuid, tarvolin::TransferUploadState>> reports_;
    std::function<void(const tarvolin::TransferUploadState&)> hook_;
};

}  // namespace transfertests
