#pragma once

// The service's JSON API under "/api/v1" and its upload endpoints under "/api/", served on
// loopback by a FakeServer, with state a test can set and inspect: accounts keyed by API key,
// device linking, transfers with the bytes received per file, contacts.
//
// Threads: any public member may be called from any thread; the state has its own lock,
// which the routes take on the server's threads.

#include "tests/support/FakeServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct FakeAccount {
    std::string email;
    std::string plan = "free";
    bool driveIncluded = false;
    std::int64_t maxBytes = 2LL * 1024 * 1024 * 1024;
    std::int64_t maxDays = 7;
    std::int64_t maxFiles = 500;
    std::int64_t driveUsed = 0;
    std::int64_t driveLimit = 0;
    // When set, "used" is what this says the Drive holds now (its routes' usedBytes), not driveUsed.
    std::function<std::int64_t()> measureDriveUsed{};
    // Raw bodies answered instead of the ones built from the fields above.
    std::optional<std::string> meBody{};
    std::optional<std::string> transfersBody{};  // every page of GET /transfers
    std::optional<std::string> contactsBody{};   // default {"contacts":[],"groups":[]}
};

struct FakeDevice {
    enum class State { pending, approved, denied, expired, consumed };

    std::string deviceCode;
    std::string userCode;
    std::string name, model, os, app;  // as the start body gave them
    State state = State::pending;
    int polls = 0;
    std::string key, email, plan;  // set by approveDevice
};

struct FakeTransferFile {
    std::int64_t id = 0;
    std::string name;
    std::int64_t size = 0;
    std::optional<std::string> path;
    std::int64_t received = 0;  // bytes accepted so far
};

struct FakeTransfer {
    std::string id;
    std::string token;
    std::string url;
    std::string apiKey;  // owner
    std::vector<FakeTransferFile> files;
    std::string status;        // "uploading", then "finalizing", then "completed"
    int completions = 0;       // accepted calls of upload/complete
    std::string creationBody;  // the creation request as sent
};

class FakeService {
public:
    static constexpr std::string_view apiPath = "/api/v1";
    static constexpr std::string_view chunkPath = "/api/upload/chunk";
    static constexpr std::string_view completePath = "/api/upload/complete";

    explicit FakeService(FakeServerOptions options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    FakeServer& server() { return server_; }
    const FakeServer& server() const { return server_; }
    std::string baseURL() const { return server_.baseURL(); }
    std::string apiRoot() const;  // baseURL() + "/api/v1"

    // Accounts. A request of the account API must carry an account's key both as
    // "Authorization: Bearer KEY" and as "X-API-Key: KEY"; one that lacks either, or whose
    // two keys differ or belong to no account, gets 401 with an error envelope. The upload
    // endpoints beside the API take no key: a request that carries one gets 400.
    void addAccount(const std::string& apiKey, FakeAccount account);
    void setMe(const std::string& apiKey, std::string body);
    void setDriveIncluded(const std::string& apiKey, bool included);
    void setTransfersBody(const std::string& apiKey, std::string body);
    void setContacts(const std::string& apiKey, std::string body);
    // Adds one raw transfer object to the account's generated list, which holds the account's
    // created transfers newest first, then these in the order added; 20 to a page.
    void addListedTransfer(const std::string& apiKey, std::string transferJSON);
    bool hasAccount(const std::string& apiKey) const;
    std::vector<std::string> revokedKeys() const;  // removed through DELETE /device

    // Device linking. `code` is the device code or the user code. A poll answers 428 while
    // pending, 429 once per slowDownNext, 200 once after approval (the key then belongs to an
    // account), 403 after denial, 410 after expiry or once the key was handed over.
    void setDeviceTiming(std::int64_t interval, std::int64_t expiresIn);
    std::vector<FakeDevice> devices() const;
    std::optional<FakeDevice> device(const std::string& code) const;
    void approveDevice(const std::string& code, const std::string& key, const std::string& email,
                       const std::string& plan);
    void denyDevice(const std::string& code);
    void expireDevice(const std::string& code);
    void slowDownNext(const std::string& code, int polls = 1);

    // Transfers.
    void setChunkSize(std::int64_t bytes);  // of new transfers; default 8 MiB
    void setFinalizingReads(int reads);     // reads answered "finalizing" after completion; default 1
    void setCreateTransferBody(std::optional<std::string> body);  // answered instead of a creation
    void setKeepUploadedBytes(bool keep);                         // off: count received bytes without keeping them
    std::vector<FakeTransfer> transfers() const;                  // in creation order
    std::optional<FakeTransfer> transfer(const std::string& id) const;
    std::string receivedBytes(const std::string& transferId, std::int64_t fileId) const;
    std::int64_t receivedSize(const std::string& transferId, std::int64_t fileId) const;
    int completionCount(const std::string& transferId) const;

private:
    struct State;

    void installAccountRoutes();
    void installTransferRoutes();

    std::unique_ptr<State> state_;  // outlives server_, whose handlers use it
    FakeServer server_;
};

}  // namespace testsupport
