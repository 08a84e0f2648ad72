#pragma once
// The application's one client of the service's JSON API and its two upload
// endpoints: the API root from "serverBaseURL", the request recipe, the
// mapping of answers to models or APIError, the redirect guard, the key.
//
// Threads: any thread. Every operation blocks its calling worker thread for
// the network wait; the client's own lock guards the key and is never held
// across a load, so calls from several threads are in flight together.
// Cancellation: each operation takes a std::stop_token; a cancelled load is
// APIError::Transport. The program's entry builds the one shared instance.

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/URL.h"
#include "Platform/Settings/Settings.h"
#include "Tarvolin/Service/APIError.h"
#include "Tarvolin/Service/ContactsResponse.h"
#include "Tarvolin/Service/CreateTransferRequest.h"
#include "Tarvolin/Service/CreateTransferResponse.h"
#include "Tarvolin/Service/DeviceStartResponse.h"
#include "Tarvolin/Service/DeviceTokenPollResult.h"
#include "Tarvolin/Service/MeResponse.h"
#include "Tarvolin/Service/RedirectGuard.h"
#include "Tarvolin/Service/TransferSummary.h"
#include "Tarvolin/Service/UploadChunkResponse.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolin {

class APIClient {
public:
    // A result without fields that decodes from any JSON value without reading it.
    struct EmptyResponse {
        static EmptyResponse decode(const nlohmann::json& json);
        bool operator==(const EmptyResponse&) const = default;
    };

    using QueryItem = platform::http::QueryItem;

    // The chunk's bytes: in memory, or a byte range of a file streamed as it is sent.
    using ChunkData = std::variant<std::string, platform::http::FileRange>;

    // Reads "serverBaseURL" once: an https address, or an http address of this
    // machine, becomes the root unchanged; anything else (absent, empty, no
    // URL, another scheme, http to another machine) gives defaultBaseURL(),
    // with a log line when a value was refused.
    APIClient(platform::http::HttpClient& http, platform::Settings& settings);

    // "https://" + the service's host + "/api/v1".
    static const std::string& defaultBaseURL();
    const std::string& baseURL() const { return baseURL_; }

    // Stores the key; nullopt clears it. A request reads the key when it is built.
    void setAPIKey(std::optional<std::string> key);

    // The request recipe: the path appended to the root, the query when given,
    // a 60 s idle time-out, the method, then the headers in this order:
    // "Accept", "Content-Type" (with a body), "Authorization" and "X-API-Key"
    // (authenticated, when a key is set). Every hop passes the redirect guard.
    platform::http::Request makeRequest(std::string_view path, std::string_view method,
                                        const std::vector<QueryItem>& query, bool authenticated,
                                        std::optional<std::string> jsonBody, std::stop_token stop) const;

    // The generic routine: sends, maps 401 to Unauthorized, 429 to RateLimited,
    // any other failure status to Server or Http, and decodes a success body as
    // Result (else Decoding).
    template <class Result>
    Result request(std::string_view path, std::string_view method, std::optional<std::string> jsonBody,
                   bool authenticated, std::stop_token stop = {}) const {
        return decodeAs<Result>(performGeneric(path, method, std::move(jsonBody), authenticated, std::move(stop)));
    }

    // Account and device endpoints.
    DeviceStartResponse startDevice(const std::string& name, const std::string& model, const std::string& os,
                                    const std::string& app, std::stop_token stop = {}) const;
    DeviceTokenPollResult pollDeviceToken(const std::string& deviceCode, std::stop_token stop = {}) const;
    EmptyResponse revokeDevice(std::stop_token stop = {}) const;
    // The same for a key the client does not hold: a linking taken back after the service linked it.
    EmptyResponse revokeDevice(const std::string& key, std::stop_token stop = {}) const;
    MeResponse me(std::stop_token stop = {}) const;
    bool driveIncluded(std::stop_token stop = {}) const;

    // Transfer and upload endpoints.
    std::vector<TransferSummary> listTransfers(std::int64_t page, std::stop_token stop = {}) const;
    TransferSummary transfer(const std::string& id, std::stop_token stop = {}) const;
    CreateTransferResponse createTransfer(const CreateTransferRequest& body, std::stop_token stop = {}) const;
    ContactsResponse contacts(std::stop_token stop = {}) const;
    // Throws TransferUploadError for a 409 whose body is a chunk answer.
    UploadChunkResponse uploadChunk(const std::string& id, const std::string& token, std::int64_t file,
                                    std::int64_t offset, ChunkData data, std::stop_token stop = {}) const;
    void completeUpload(const std::string& id, const std::string& token, std::stop_token stop = {}) const;

    // The "Retry-After" value as a number of seconds: one whole number text
    // (sign, fraction and exponent allowed), else nullopt.
    static std::optional<double> parseRetryAfter(std::string_view text);

private:
    // A request to `url` whose every redirect passes the guard.
    platform::http::Request guardedRequest(std::string url, std::string_view method, std::stop_token stop) const;
    // An address beside the API root: the root without its last path component, then `path`.
    std::string uploadURL(std::string_view path, const std::vector<QueryItem>& query) const;
    platform::http::Response send(const platform::http::Request& request) const;
    std::string performGeneric(std::string_view path, std::string_view method, std::optional<std::string> jsonBody,
                               bool authenticated, std::stop_token stop) const;
    static void decodeBody(std::string_view body, const std::function<void(const nlohmann::json&)>& decode);
    // The body decoded as Result; an unreadable or undecodable body throws APIError::Decoding.
    template <class Result>
    static Result decodeAs(std::string_view body) {
        std::optional<Result> result;
        decodeBody(body, [&](const nlohmann::json& json) { result.emplace(Result::decode(json)); });
        return std::move(*result);
    }
    // How an endpoint reads a status outside 2xx: every one as Server (the
    // body is an error envelope) or Http; the key's endpoints first read 401
    // as Unauthorized, and the generic routine also 429 as RateLimited.
    enum class FailureReading { plain, keyed, keyedWithRateLimit };
    // Returns for a 2xx answer; throws the APIError of any other status.
    static void requireSuccess(const platform::http::Response& response, FailureReading reading);
    [[noreturn]] static void throwFailureStatus(const platform::http::Response& response);

    platform::http::HttpClient& http_;
    const std::string baseURL_;
    const RedirectGuard redirectGuard_;
    mutable std::mutex keyMutex_;
    std::optional<std::string> apiKey_;
};

}  // namespace tarvolin
