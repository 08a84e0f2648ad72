/*
 * Holds the accounts, linked devices and transfers behind a fake JSON API and lets a test set and
 * read them while requests are being answered. The constructor records the server's address and
 * then has the routes installed. Test calls and route handlers meet in one State: a method that
 * sets or reads it takes its mutex first and then uses State helpers, which do not lock, so
 * calling one without the mutex is a race. Getters return copies, which later requests cannot
 * change.
 */
#include "tests/support/FakeService.h"

#include "tests/support/FakeServiceState.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testsupport {

using Json = nlohmann::ordered_json;

Reply errorReply(int status, std::string_view error, std::string_view message) {
    // ordered_json keeps the keys in the order written here. dump() throws on text that is not
    // valid UTF-8, so both strings must be UTF-8.
    return Reply::json(status, Json{{"ok", false}, {"error", error}, {"message", message}}.dump());
}

Reply unauthorizedReply() { return errorReply(401, "unauthorized", "Clé d’accès invalide ou révoquée."); }

// Presence alone counts: a header with an empty value still makes this true.
bool carriesAKey(const ServedRequest& request) {
    return request.header("Authorization").has_value() || request.header("X-API-Key").has_value();
}

Reply keyWhereNoneGoesReply() {
    return errorReply(400, "unexpected_key", "Cette adresse ne prend pas de clé d’accès.");
}

std::string timestampInDays(int days) {
    // Days are a flat 86400 seconds, which suits UTC: 7 adds 604800 seconds, and a negative count
    // gives a past time.
    std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    // gmtime_r fills this local struct; plain gmtime shares one static buffer, which handlers on
    // several threads would overwrite for each other.
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The result points into the accounts map: adding other accounts does not move it, but it may only
// be used while the mutex is held.
FakeAccount* FakeService::State::accountFor(const ServedRequest& request, std::string* apiKey) {
    // The account API takes the key twice: as a bearer token and in "X-API-Key". A request lacking either is refused.
    const auto authorization = request.header("Authorization");
    const auto key = request.header("X-API-Key");
    // An absent Authorization compares unequal to any string, so this one test also refuses a
    // missing header. With key "abc" only the exact text "Bearer abc" passes. The check of key
    // comes first because *key needs a value.
    if (!key || authorization != "Bearer " + *key) return nullptr;
    auto account = accounts.find(*key);
    if (account == accounts.end()) return nullptr;
    // Written only on success; after a refusal the caller's string is unchanged.
    if (apiKey) *apiKey = *key;
    return &account->second;
}

// Returns a reference into a vector, so it must not be kept past an insertion or past the lock.
FakeDevice& FakeService::State::deviceWithCode(const std::string& code) {
    for (auto& device : devices) {
        if (device.deviceCode == code || device.userCode == code) return device;
    }
    // The exception unwinds through the caller's lock_guard, which frees the mutex, so the service
    // stays usable after a wrong code.
    throw std::invalid_argument("FakeService: no device with code " + code);
}

// Null means no such transfer. The pointer goes stale when the transfers vector grows, so it is
// for use under the same lock.
FakeService::State::Transfer* FakeService::State::transferWithId(const std::string& id) {
    for (auto& transfer : transfers) {
        if (transfer.record.id == id) return &transfer;
    }
    return nullptr;
}

std::string FakeService::State::summaryJSON(Transfer& transfer, bool consumeFinalizingRead) {
    FakeTransfer& record = transfer.record;
    // With finalizingReadsLeft at 1, the first consuming read lowers it to 0 and still reports
    // "finalizing"; the second switches to "completed" and reports that. Other statuses pass
    // through unchanged.
    if (consumeFinalizingRead && record.status == "finalizing") {
        if (transfer.finalizingReadsLeft > 0) {
            --transfer.finalizingReadsLeft;
        } else {
            record.status = "completed";
        }
    }
    // The false argument makes a malformed body a discarded value instead of an exception. It is
    // not an object, so such a transfer is summarised as a link transfer with the default expiry.
    Json creation = Json::parse(record.creationBody, nullptr, false);
    Json files = Json::array();
    std::int64_t size = 0;
    for (const auto& file : record.files) {
        files.push_back({{"id", file.id}, {"name", file.name}, {"size", file.size}});
        size += file.size;
    }
    Json summary = {{"id", record.id}, {"url", record.url}};
    bool byMail = creation.is_object() && creation.contains("recipients");
    // Transfers sent by e-mail carry a "share" address ending in "mail", link transfers the link.
    summary["share"] = byMail ? baseURL + "/share/mail" : record.url;
    summary["status"] = record.status;
    summary["downloads"] = 0;
    summary["created_at"] = timestampInDays(0);
    // The order matters: contains() has to succeed before the value is looked up. A string or a
    // fraction is not an integer and falls back to 7 days.
    bool hasExpiry =
        creation.is_object() && creation.contains("expire_days") && creation["expire_days"].is_number_integer();
    summary["expires_at"] = timestampInDays(hasExpiry ? creation["expire_days"].get<int>() : 7);
    summary["files"] = files;
    if (byMail) summary["recipients"] = creation["recipients"];
    summary["size"] = size;
    summary["files_count"] = record.files.size();
    return summary.dump();
}

FakeService::FakeService(FakeServerOptions options) : state_(std::make_unique<State>()), server_(std::move(options)) {
    // Must precede the routes, whose handlers build addresses from this copy on the server's
    // threads.
    state_->baseURL = server_.baseURL();
    installAccountRoutes();
    installTransferRoutes();
}

// Defined here, where State is complete, as deleting through unique_ptr requires. Members go in
// reverse order, so the server stops and waits for its handlers before the state is freed.
FakeService::~FakeService() = default;

std::string FakeService::apiRoot() const { return baseURL() + std::string(apiPath); }

void FakeService::addAccount(const std::string& apiKey, FakeAccount account) {
    std::lock_guard lock(state_->mutex);
    // Replaces the whole account if the key is already known.
    state_->accounts[apiKey] = std::move(account);
}

namespace {

// Looks up without inserting, so a setter called with an unknown key throws instead of creating an
// account. Callers hold the mutex.
FakeAccount& existingAccount(std::map<std::string, FakeAccount>& accounts, const std::string& apiKey) {
    auto found = accounts.find(apiKey);
    if (found == accounts.end()) throw std::invalid_argument("FakeService: no account for this key");
    return found->second;
}

}  // namespace

void FakeService::setMe(const std::string& apiKey, std::string body) {
    std::lock_guard lock(state_->mutex);
    existingAccount(state_->accounts, apiKey).meBody = std::move(body);
}

void FakeService::setDriveIncluded(const std::string& apiKey, bool included) {
    std::lock_guard lock(state_->mutex);
    existingAccount(state_->accounts, apiKey).driveIncluded = included;
}

void FakeService::setTransfersBody(const std::string& apiKey, std::string body) {
    std::lock_guard lock(state_->mutex);
    existingAccount(state_->accounts, apiKey).transfersBody = std::move(body);
}

void FakeService::setContacts(const std::string& apiKey, std::string body) {
    std::lock_guard lock(state_->mutex);
    existingAccount(state_->accounts, apiKey).contactsBody = std::move(body);
}

void FakeService::addListedTransfer(const std::string& apiKey, std::string transferJSON) {
    std::lock_guard lock(state_->mutex);
    // Needs no existing account: the list for the key is created on first use.
    state_->listedTransfers[apiKey].push_back(std::move(transferJSON));
}

bool FakeService::hasAccount(const std::string& apiKey) const {
    std::lock_guard lock(state_->mutex);
    return state_->accounts.contains(apiKey);
}

std::vector<std::string> FakeService::revokedKeys() const {
    std::lock_guard lock(state_->mutex);
    return state_->revokedKeys;
}

void FakeService::setDeviceTiming(std::int64_t interval, std::int64_t expiresIn) {
    std::lock_guard lock(state_->mutex);
    state_->deviceInterval = interval;
    state_->deviceExpiresIn = expiresIn;
}

std::vector<FakeDevice> FakeService::devices() const {
    std::lock_guard lock(state_->mutex);
    return state_->devices;
}

std::optional<FakeDevice> FakeService::device(const std::string& code) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& device : state_->devices) {
        if (device.deviceCode == code || device.userCode == code) return device;
    }
    return std::nullopt;
}

// Acts whatever state the device is in, so a denied or expired one becomes approved too.
void FakeService::approveDevice(const std::string& code, const std::string& key, const std::string& email,
                                const std::string& plan) {
    std::lock_guard lock(state_->mutex);
    FakeDevice& device = state_->deviceWithCode(code);
    device.state = FakeDevice::State::approved;
    device.key = key;
    device.email = email;
    device.plan = plan;
    // An account already stored under this key is kept as it is; the email and plan given here
    // then reach the device only.
    if (!state_->accounts.contains(key)) {
        FakeAccount account;
        account.email = email;
        account.plan = plan;
        state_->accounts[key] = account;
    }
}

void FakeService::denyDevice(const std::string& code) {
    std::lock_guard lock(state_->mutex);
    state_->deviceWithCode(code).state = FakeDevice::State::denied;
}

void FakeService::expireDevice(const std::string& code) {
    std::lock_guard lock(state_->mutex);
    state_->deviceWithCode(code).state = FakeDevice::State::expired;
}

void FakeService::slowDownNext(const std::string& code, int polls) {
    std::lock_guard lock(state_->mutex);
    // Stored under the device code even when called with the user code, since that is the map's
    // key. Calls add up: two with 1 poll each leave 2.
    state_->slowDowns[state_->deviceWithCode(code).deviceCode] += polls;
}

void FakeService::setChunkSize(std::int64_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->chunkSize = bytes;
}

void FakeService::setFinalizingReads(int reads) {
    std::lock_guard lock(state_->mutex);
    state_->finalizingReads = reads;
}

void FakeService::setCreateTransferBody(std::optional<std::string> body) {
    std::lock_guard lock(state_->mutex);
    state_->createTransferBody = std::move(body);
}

void FakeService::setKeepUploadedBytes(bool keep) {
    std::lock_guard lock(state_->mutex);
    state_->keepUploadedBytes = keep;
}

std::vector<FakeTransfer> FakeService::transfers() const {
    std::lock_guard lock(state_->mutex);
    std::vector<FakeTransfer> records;
    // Copies only the records, not the uploaded bytes held beside them.
    for (const auto& transfer : state_->transfers) records.push_back(transfer.record);
    return records;
}

std::optional<FakeTransfer> FakeService::transfer(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    if (auto* found = state_->transferWithId(id)) return found->record;
    return std::nullopt;
}

std::string FakeService::receivedBytes(const std::string& transferId, std::int64_t fileId) const {
    std::lock_guard lock(state_->mutex);
    auto* found = state_->transferWithId(transferId);
    // Empty covers three cases: unknown transfer, nothing stored for the file, or a stored empty
    // string.
    if (!found || !found->bytes.contains(fileId)) return {};
    return found->bytes.at(fileId);
}

std::int64_t FakeService::receivedSize(const std::string& transferId, std::int64_t fileId) const {
    std::lock_guard lock(state_->mutex);
    if (auto* found = state_->transferWithId(transferId)) {
        // Reads the counter in the record, not the stored bytes, so it does not depend on those
        // being kept.
        for (const auto& file : found->record.files) {
            if (file.id == fileId) return file.received;
        }
    }
    return 0;
}

int FakeService::completionCount(const std::string& transferId) const {
    std::lock_guard lock(state_->mutex);
    auto* found = state_->transferWithId(transferId);
    return found ? found->record.completions : 0;
}

}  // namespace testsupport
