#include "Vennacor/DriveAPI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <system_error>

#include "Platform/DBus/BusNotificationCenter.h"
#include "Platform/DBus/DBusError.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/FileProvider/CancellationError.h"
#include "Platform/Json/JsonReader.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "Platform/Log/Log.h"
#include "Vennacor/DriveCodeWords.h"
#include "Vennacor/DriveConstants.h"
#include "Vennacor/DriveError.h"
#include "Vennacor/DriveErrorBody.h"
#include "Vennacor/DriveItemEnvelope.h"
#include "Vennacor/DrivePartURLs.h"
#include "Vennacor/KeyringAPIKeySource.h"

namespace vennacor {

namespace http = platform::http;
namespace json = platform::json;
using platform::fileprovider::CancellationError;
using platform::fileprovider::Progress;

namespace {

constexpr std::chrono::seconds requestTimeout{60};
// More parts than a storage service accepts for one object means a broken answer.
constexpr std::int64_t maximumParts = 10000;
// 409 answers in a row, without a chunk accepted between them, before giving up.
constexpr int maximumChunkConflicts = 3;

template <class Result>
Result decodeAnswer(std::string_view body) {
    try {
        return Result::decode(json::parse(body));
    } catch (const json::DecodingError&) {
        throw DriveError::badResponse();
    } catch (const nlohmann::json::exception&) {
        throw DriveError::badResponse();
    }
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Service-given ids go into paths as one segment, never as path syntax.
std::string pathSegment(const std::string& text) {
    if (text.empty() || text == "." || text == "..") {
        throw DriveError::badResponse();
    }
    return http::percentEncode(text);
}

std::filesystem::filesystem_error fileError(const std::string& what, const std::filesystem::path& path, int error) {
    return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::filesystem::filesystem_error shortFileError(const std::filesystem::path& path) {
    return fileError("the file became shorter than its size during the upload", path, EIO);
}

// A random (version 4) UUID in the uppercase, hyphenated form.
std::string newUUID() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    unsigned char bytes[16];
    for (int index = 0; index < 16; index += 8) {
        const auto value = generator();
        for (int byte = 0; byte < 8; ++byte) bytes[index + byte] = static_cast<unsigned char>(value >> (byte * 8));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) text.push_back('-');
        text.push_back(hex[bytes[index] >> 4]);
        text.push_back(hex[bytes[index] & 0x0F]);
    }
    return text;
}

// A file this process created for a download: removed unless placed.
class DownloadFile {
public:
    explicit DownloadFile(const std::filesystem::path& directory)
        : path_(directory / ("." + newUUID() + ".download")) {
        descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor_ < 0) throw fileError("cannot create the download file", path_, errno);
    }
    ~DownloadFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` at `offset`; the errno of a refused write, else 0.
    int write(std::string_view bytes, std::uint64_t offset) {
        while (!bytes.empty()) {
            const ssize_t wrote = ::pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return wrote < 0 ? errno : EIO;
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            offset += static_cast<std::uint64_t>(wrote);
        }
        return 0;
    }

    int truncate(std::uint64_t size) { return ::ftruncate(descriptor_, static_cast<off_t>(size)) == 0 ? 0 : errno; }

    // Moves the file to `target`; it is then no longer removed.
    void place(const std::filesystem::path& target) {
        if (::fsync(descriptor_) != 0) throw fileError("cannot write the download file", path_, errno);
        // No overwrite: the target name is new, and link() fails on an existing one.
        if (::link(path_.c_str(), target.c_str()) != 0) throw fileError("cannot place the download", target, errno);
        ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
};

// What a download keeps between attempts: the bytes received so far and what
// proves they belong to the stored object.
struct KeptBytes {
    std::unique_ptr<DownloadFile> file;
    std::uint64_t bytes = 0;
    std::string validator;  // empty: the bytes cannot be resumed

    bool resumable() const { return file && bytes > 0 && !validator.empty(); }
    void discard() { *this = KeptBytes{}; }
};

// The answer under way in one attempt, as its hooks saw it.
struct StorageAnswer {
    bool keepsBody = false;    // a 2xx whose body goes into the file
    std::uint64_t start = 0;   // where that body goes
    std::uint64_t bodyBytes = 0;
    bool unusable = false;     // refused at its head: a status or range that cannot complete the file
    int writeError = 0;
    bool refusedHop = false;
};

const http::Header* findHeader(const std::vector<http::Header>& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (std::equal(name.begin(), name.end(), header.name.begin(), header.name.end(),
                       [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); })) {
            return &header;
        }
    }
    return nullptr;
}

// A strong entity tag, else the modification date: what "If-Range" may carry.
std::string validatorOf(const std::vector<http::Header>& headers) {
    if (const auto* tag = findHeader(headers, "ETag"); tag && !tag->value.empty() && !tag->value.starts_with("W/")) {
        return tag->value;
    }
    if (const auto* date = findHeader(headers, "Last-Modified"); date && !date->value.empty()) return date->value;
    return {};
}

// "bytes FIRST-LAST/TOTAL"; true when it starts at `first` and carries `length` bytes.
bool contentRangeMatches(const std::optional<std::string>& header, std::uint64_t first, std::uint64_t length) {
    if (!header || !header->starts_with("bytes ")) return false;
    const std::string range = header->substr(6);
    const auto dash = range.find('-');
    const auto slash = range.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
    const auto start = json::parseDecimalInteger(range.substr(0, dash));
    const auto last = json::parseDecimalInteger(range.substr(dash + 1, slash - dash - 1));
    if (!start || !last || *start < 0 || *last < *start) return false;
    if (static_cast<std::uint64_t>(*start) != first || static_cast<std::uint64_t>(*last - *start + 1) != length) return false;
    const std::string total = range.substr(slash + 1);
    if (total == "*") return true;
    const auto size = json::parseDecimalInteger(total);
    return size && *size == *last + 1;
}

std::optional<std::uint64_t> contentRangeStart(const http::Header* header) {
    if (!header || !header->value.starts_with("bytes ")) return std::nullopt;
    const auto dash = header->value.find('-', 6);
    if (dash == std::string::npos) return std::nullopt;
    const auto start = json::parseDecimalInteger(std::string_view(header->value).substr(6, dash - 6));
    if (!start || *start < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*start);
}

constexpr const char* refusedStorageAddress = "storage address refused: only https, or http to this machine";

std::string badResponseText() { return DriveError::badResponse().what(); }

} // namespace

// ---------------------------------------------------------------- OpenFile

DriveAPI::OpenFile::OpenFile(const std::filesystem::path& path) : path_(path) {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) throw fileError("cannot open the file to upload", path, errno);
}

DriveAPI::OpenFile::~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string DriveAPI::OpenFile::read(std::int64_t offset, std::int64_t length) const {
    if (offset < 0 || length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(descriptor_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw fileError("cannot read the file to upload", path_, errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// ---------------------------------------------------------------- the client

DriveAPI::DriveAPI(Dependencies dependencies)
    : apiBaseURL_(dependencies.apiBaseURL.empty() ? vennacor::apiBaseURL() : std::move(dependencies.apiBaseURL)),
      apiSession_(dependencies.apiSession ? std::move(dependencies.apiSession) : std::make_shared<http::CurlHttpClient>()),
      bucketSession_(dependencies.bucketSession ? std::move(dependencies.bucketSession)
                                                : std::make_shared<http::CurlHttpClient>()),
      keySource_(std::move(dependencies.keySource)),
      notifications_(std::move(dependencies.notifications)),
      clock_(dependencies.clock ? *dependencies.clock : platform::SystemClock::shared()) {}

std::shared_ptr<DriveAPI> DriveAPI::shared() {
    static const std::shared_ptr<DriveAPI> instance = [] {
        Dependencies dependencies;
        dependencies.keySource =
            std::make_shared<KeyringAPIKeySource>(std::make_shared<platform::keyring::SecretServiceKeyring>());
        try {
            static std::unique_ptr<platform::dbus::SessionBus> bus = platform::dbus::SessionBus::connect();
            dependencies.notifications = std::make_shared<platform::dbus::BusNotificationCenter>(*bus);
        } catch (const platform::dbus::DBusError& error) {
            platform::log::logger("drive")->error("No session bus for the unauthorized signal: {}", error.what());
        }
        return std::make_shared<DriveAPI>(std::move(dependencies));
    }();
    return instance;
}

std::string DriveAPI::endpointURL(std::string_view path, const std::vector<QueryItem>& query) const {
    std::string url = apiBaseURL_;
    if (url.ends_with('/') && path.starts_with('/')) url.pop_back();
    url += path;
    for (std::size_t index = 0; index < query.size(); ++index) {
        url += index == 0 ? '?' : '&';
        url += http::percentEncodeQueryValue(query[index].name) + "=" + http::percentEncodeQueryValue(query[index].value);
    }
    return url;
}

// A hop is followed only when it keeps the root's scheme, host and port: the
// request carries the key.
bool DriveAPI::followAPIRedirect(const http::RedirectHop& hop) const {
    const auto root = http::parseURL(apiBaseURL_);
    const auto target = http::parseURL(hop.toURL);
    return root && target && !target->host.empty() && target->scheme == root->scheme && target->host == root->host &&
           target->port == root->port;
}

http::Request DriveAPI::buildJSONRequest(std::string_view path, std::string_view method,
                                         const std::vector<QueryItem>& query,
                                         const std::optional<std::string>& jsonBody, std::stop_token stop) {
    std::optional<std::string> key;
    {
        std::lock_guard lock(mutex_);
        key = keySource_ ? keySource_->loadAPIKey() : std::nullopt;
    }
    if (!key) throw DriveError::unauthorized();
    http::Request request;
    request.method = std::string(method);
    request.url = endpointURL(path, query);
    request.idleTimeout = requestTimeout;
    request.connectTimeout = requestTimeout;
    request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + *key}};
    if (jsonBody) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = *jsonBody;
    }
    request.redirectHook = [this](const http::RedirectHop& hop) { return followAPIRedirect(hop); };
    request.stop = std::move(stop);
    return request;
}

http::Response DriveAPI::load(http::HttpClient& session, const http::Request& request) {
    try {
        return session.send(request);
    } catch (const http::TransportError& error) {
        throw DriveError::transport(error.what());
    }
}

std::string DriveAPI::perform(std::string_view path, std::string_view method, const std::vector<QueryItem>& query,
                              const std::optional<std::string>& jsonBody, std::stop_token stop) {
    const auto request = buildJSONRequest(path, method, query, jsonBody, std::move(stop));
    auto response = load(*apiSession_, request);
    check(response.status, response.body);
    return std::move(response.body);
}

void DriveAPI::check(long status, std::string_view data) {
    if (isSuccess(status)) return;
    std::string code;
    std::string message;
    try {
        const auto body = DriveErrorBody::decode(json::parse(data));
        code = body.error.value_or("");
        message = body.message.value_or(code);
    } catch (const std::exception&) {
        // An undecodable body never hides the status.
    }

    const auto generalRule = [&]() -> DriveError {
        if (contains(code, drivecodes::quotaWord) || contains(code, drivecodes::spaceWord) ||
            contains(code, drivecodes::storageFullWord)) {
            return DriveError::quota();
        }
        if (!message.empty()) return DriveError::server(message);
        return DriveError::server("HTTP " + std::to_string(status));
    };
    const bool namesExisting = contains(code, "exist") || contains(code, "name");

    switch (status) {
    case 401:
        if (notifications_) {
            try {
                notifications_->post(driveUnauthorizedNotification);
            } catch (const std::exception& error) {
                platform::log::logger("drive")->error("Could not post the unauthorized signal: {}", error.what());
            }
        }
        throw DriveError::unauthorized();
    case 402:
    case 413:
    case 507:
        throw DriveError::quota();
    case 403:
        if (code == drivecodes::locked) throw DriveError::locked();
        if (code == drivecodes::denied) throw DriveError::denied();
        throw generalRule();
    case 404:
        throw DriveError::notFound();
    case 409:
        if (code == drivecodes::incomplete) throw DriveError::server(std::string(drivecodes::incomplete));
        if (namesExisting) throw DriveError::exists();
        throw generalRule();
    case 422:
        if (namesExisting) throw DriveError::exists();
        throw generalRule();
    case 429:
        throw DriveError::rateLimited();
    default:
        throw generalRule();
    }
}

DriveAPI::Empty DriveAPI::send(std::string_view path, std::string_view method, const std::vector<QueryItem>& query,
                               const std::optional<std::string>& jsonBody, bool allowEmpty, std::stop_token stop) {
    const auto body = perform(path, method, query, jsonBody, std::move(stop));
    try {
        json::parse(allowEmpty && body.empty() ? std::string_view("{}") : std::string_view(body));
    } catch (const json::DecodingError&) {
        throw DriveError::badResponse();
    }
    return Empty{};
}

// ---------------------------------------------------------------- listing and items

DriveListResponse DriveAPI::list(std::int64_t parent, std::optional<std::int64_t> after, std::stop_token stop) {
    std::vector<QueryItem> query{{"parent", std::to_string(parent)}};
    if (after) query.push_back({"after", std::to_string(*after)});
    return decodeAnswer<DriveListResponse>(perform("/drive/items", "GET", query, std::nullopt, std::move(stop)));
}

DriveChangesResponse DriveAPI::changes(const std::string& since, std::stop_token stop) {
    return decodeAnswer<DriveChangesResponse>(
        perform("/drive/changes", "GET", {{"since", since}}, std::nullopt, std::move(stop)));
}

DriveItem DriveAPI::createFolder(std::int64_t parent, const std::string& name, std::stop_token stop) {
    nlohmann::ordered_json body;
    body["parent"] = parent;
    body["name"] = name;
    return decodeAnswer<DriveItemEnvelope>(perform("/drive/folders", "POST", {}, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::move(stop))).item;
}

DriveItem DriveAPI::update(std::int64_t id, std::optional<std::string> name, std::optional<std::int64_t> parent,
                           std::stop_token stop) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (name) body["name"] = *name;
    if (parent) body["parent"] = *parent;
    return decodeAnswer<DriveItemEnvelope>(perform("/drive/items/" + std::to_string(id), "PATCH", {},
                                                   body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                                   std::move(stop)))
        .item;
}

void DriveAPI::deleteItem(std::int64_t id, std::stop_token stop) {
    send("/drive/items/" + std::to_string(id), "DELETE", {}, std::nullopt, true, std::move(stop));
}

DriveDownloadResponse DriveAPI::downloadInfo(std::int64_t id, std::stop_token stop) {
    return decodeAnswer<DriveDownloadResponse>(
        perform("/drive/items/" + std::to_string(id) + "/download", "GET", {}, std::nullopt, std::move(stop)));
}

// ---------------------------------------------------------------- storage

void DriveAPI::retryWait(int attempt, std::stop_token stop) {
    clock_.sleepFor(std::chrono::seconds((attempt + 1) * 2), stop);
}

std::filesystem::path DriveAPI::download(const std::string& address, const std::filesystem::path& directory,
                                         Progress& progress, std::stop_token stop) {
    if (!http::isAllowedURL(address)) throw DriveError::transport(refusedStorageAddress);
    KeptBytes kept;  // its file is removed when the call ends without placing it
    for (int attempt = 0;; ++attempt) {
        std::string failure;
        try {
            if (!kept.file) kept.file = std::make_unique<DownloadFile>(directory);
            const bool resuming = kept.resumable();
            StorageAnswer answer;
            http::Request request;
            request.url = address;
            request.idleTimeout = requestTimeout;
            request.connectTimeout = requestTimeout;
            if (resuming) {
                request.headers = {{"Range", "bytes=" + std::to_string(kept.bytes) + "-"}, {"If-Range", kept.validator}};
            }
            request.redirectHook = [&answer](const http::RedirectHop& hop) {
                if (http::isAllowedURL(hop.toURL)) return true;
                answer.refusedHop = true;
                return false;
            };
            // Decided at the head, so a body that breaks off still leaves bytes a retry can resume from.
            request.onResponseHead = [&](long status, const std::vector<http::Header>& headers) {
                answer = StorageAnswer{};
                if (status >= 300 && status <= 399) return true;  // its body is dropped; the redirect hook decides
                if (!isSuccess(status)) {
                    answer.unusable = true;
                    return false;
                }
                if (status == 206) {
                    if (!resuming || contentRangeStart(findHeader(headers, "Content-Range")) != kept.bytes) {
                        answer.unusable = true;
                        return false;
                    }
                    answer.start = kept.bytes;
                } else {
                    // A whole answer, also the 200 to a range request: the object starts over.
                    kept.bytes = 0;
                    kept.validator = validatorOf(headers);
                    if ((answer.writeError = kept.file->truncate(0)) != 0) return false;
                }
                answer.keepsBody = true;
                return true;
            };
            request.onData = [&](std::string_view chunk) {
                if (!answer.keepsBody) return true;
                if ((answer.writeError = kept.file->write(chunk, answer.start + answer.bodyBytes)) != 0) return false;
                answer.bodyBytes += chunk.size();
                kept.bytes = answer.start + answer.bodyBytes;
                return true;
            };
            request.stop = stop;

            std::optional<http::Response> response;
            try {
                response = bucketSession_->send(request);
            } catch (const http::TransportError& error) {
                if (error.kind() == http::TransportError::Kind::refused) throw DriveError::transport(error.what());
                if (answer.writeError != 0) throw fileError("cannot write the download file", kept.file->path(), answer.writeError);
                if (answer.unusable) {
                    kept.discard();
                    failure = badResponseText();
                } else {
                    failure = error.what();  // what arrived stays for a resume
                }
            }
            if (answer.refusedHop) throw DriveError::transport(refusedStorageAddress);
            if (response) {
                if (!isSuccess(response->status) || !answer.keepsBody ||
                    (response->status == 206 &&
                     !contentRangeMatches(response->header("Content-Range"), answer.start, answer.bodyBytes))) {
                    kept.discard();
                    failure = badResponseText();
                } else {
                    const auto placed = directory / newUUID();
                    kept.file->place(placed);
                    progress.setCompletedUnitCount(progress.totalUnitCount());
                    return placed;
                }
            }
        } catch (const std::filesystem::filesystem_error& error) {
            kept.discard();
            failure = error.what();
        }
        if (attempt >= maximumStorageAttempts - 1 || stop.stop_requested()) {
            throw DriveError::transport(failure);
        }
        retryWait(attempt, stop);
    }
}

// ---------------------------------------------------------------- uploads

std::string DriveAPI::fingerprint(std::int64_t size, std::int64_t modificationMilliseconds, std::int64_t fileNumber) {
    return std::to_string(size) + "-" + std::to_string(modificationMilliseconds) + "-" + std::to_string(fileNumber);
}

DriveItem DriveAPI::upload(const std::filesystem::path& file, std::int64_t parent, const std::string& name,
                           Progress& progress, std::stop_token stop) {
    struct stat attributes {};
    if (::stat(file.c_str(), &attributes) != 0) throw fileError("cannot read the file's attributes", file, errno);
    const std::int64_t size = attributes.st_size;
    const double modifiedSeconds =
        static_cast<double>(attributes.st_mtim.tv_sec) + static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
    const auto modifiedMilliseconds = static_cast<std::int64_t>(modifiedSeconds * 1000.0);
    const auto print = fingerprint(size, modifiedMilliseconds, static_cast<std::int64_t>(attributes.st_ino));

    progress.setTotalUnitCount(size == 0 ? 1 : size);
    const OpenFile handle(file);
    for (int pass = 0;; ++pass) {
        const auto answer = initUpload(parent, name, size, print, stop);
        try {
            if (answer.mode == "direct") {
                uploadParts(answer, handle, size, progress, stop);
            } else {
                uploadChunks(answer, handle, size, progress, stop);
            }
            return completeUpload(answer.id, stop);
        } catch (const DriveError& error) {
            if (!error.isIncomplete() || pass >= maximumUploadPasses - 1) throw;
        }
    }
}

DriveUploadInit DriveAPI::initUpload(std::int64_t parent, const std::string& name, std::int64_t size,
                                     const std::string& fingerprint, std::stop_token stop) {
    nlohmann::ordered_json body;
    body["parent"] = parent;
    body["name"] = name;
    body["size"] = size;
    body["fp"] = fingerprint;
    return decodeAnswer<DriveUploadInit>(perform("/drive/uploads", "POST", {},
                                                 body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                                 std::move(stop)));
}

void DriveAPI::uploadParts(const DriveUploadInit& answer, const OpenFile& file, std::int64_t size, Progress& progress,
                           std::stop_token stop) {
    if (answer.partSize < 0 || answer.parts > maximumParts) throw DriveError::badResponse();
    const std::set<std::int64_t> held(answer.have.begin(), answer.have.end());
    std::vector<std::int64_t> missing;
    for (std::int64_t part = 1; part <= answer.parts; ++part) {
        if (!held.contains(part)) missing.push_back(part);
    }
    const auto heldBytes = static_cast<long double>(answer.partSize) * static_cast<long double>(held.size());
    std::int64_t completed = heldBytes < static_cast<long double>(size) ? static_cast<std::int64_t>(heldBytes) : size;
    progress.setCompletedUnitCount(completed);

    const auto uploadPath = "/drive/uploads/" + pathSegment(answer.id);
    for (std::size_t first = 0; first < missing.size(); first += partBatchSize) {
        const std::vector<std::int64_t> batch(missing.begin() + static_cast<std::ptrdiff_t>(first),
                                              missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), first + partBatchSize)));
        nlohmann::ordered_json body;
        body["parts"] = batch;
        const auto addresses = decodeAnswer<DrivePartURLs>(perform(uploadPath + "/urls", "POST", {}, body.dump(), stop));
        for (const auto part : batch) {
            if (stop.stop_requested()) throw CancellationError();
            const auto address = addresses.url(part, batch);
            if (!address) throw DriveError::badResponse();
            const std::int64_t offset = (part - 1) * answer.partSize;
            // More parts than the size fills: the answer contradicts the file it describes.
            if (offset > size) throw DriveError::badResponse();
            const std::int64_t length = std::min(size - offset, answer.partSize);
            const auto bytes = file.read(offset, length);
            if (static_cast<std::int64_t>(bytes.size()) < length) throw shortFileError(file.path());
            putPart(bytes, *address, stop);
            completed += static_cast<std::int64_t>(bytes.size());
            progress.setCompletedUnitCount(completed);
        }
    }
}

void DriveAPI::putPart(const std::string& bytes, const std::string& address, std::stop_token stop) {
    http::Request request;
    request.method = "PUT";
    request.url = address;
    request.body = bytes;
    request.idleTimeout = requestTimeout;
    request.connectTimeout = requestTimeout;
    // Storage redirects only to addresses this client may send to at all.
    request.redirectHook = [](const http::RedirectHop& hop) { return http::isAllowedURL(hop.toURL); };
    request.stop = stop;
    if (!http::isAllowedURL(address)) throw DriveError::transport(refusedStorageAddress);
    for (int attempt = 0;; ++attempt) {
        std::string failure;
        try {
            const auto response = bucketSession_->send(request);
            if (isSuccess(response.status)) return;
            failure = badResponseText();
        } catch (const http::TransportError& error) {
            if (error.kind() == http::TransportError::Kind::refused) throw DriveError::transport(error.what());
            failure = error.what();
        }
        if (attempt >= maximumStorageAttempts - 1 || stop.stop_requested()) {
            throw DriveError::transport(failure);
        }
        retryWait(attempt, stop);
    }
}

void DriveAPI::uploadChunks(const DriveUploadInit& answer, const OpenFile& file, std::int64_t size, Progress& progress,
                            std::stop_token stop) {
    if (answer.received < 0) throw DriveError::badResponse();
    std::int64_t offset = answer.received;
    progress.setCompletedUnitCount(offset);
    const auto chunkPath = "/drive/uploads/" + pathSegment(answer.id) + "/chunk";
    int conflictsInRow = 0;
    while (offset < size) {
        if (stop.stop_requested()) throw CancellationError();
        const std::int64_t length = std::min(size - offset, chunkSize);
        auto bytes = file.read(offset, length);
        if (static_cast<std::int64_t>(bytes.size()) < length) throw shortFileError(file.path());

        auto request = buildJSONRequest(chunkPath, "POST", {}, std::nullopt, stop);
        request.headers.push_back({"Content-Type", "application/octet-stream"});
        request.headers.push_back({"X-Upload-Offset", std::to_string(offset)});
        request.body = std::move(bytes);
        const auto response = load(*apiSession_, request);

        if (response.status == 409) {
            std::optional<std::int64_t> received;
            try {
                received = DriveErrorBody::decode(json::parse(response.body)).received;
            } catch (const std::exception&) {
            }
            if (received) {
                if (*received < 0) throw DriveError::badResponse();
                // The service steers the offset, but an answer that never lets a chunk through would loop forever.
                if (++conflictsInRow >= maximumChunkConflicts) {
                    platform::log::logger("drive")->error(
                        "Chunk upload stalled: {} offset conflicts in a row, the service holds {} bytes", conflictsInRow,
                        *received);
                    throw DriveError::badResponse();
                }
                offset = *received;
                continue;
            }
        }
        check(response.status, response.body);
        conflictsInRow = 0;
        offset += length;
        progress.setCompletedUnitCount(offset);
    }
}

DriveItem DriveAPI::completeUpload(const std::string& uploadID, std::stop_token stop) {
    return decodeAnswer<DriveItemEnvelope>(
               perform("/drive/uploads/" + pathSegment(uploadID) + "/complete", "POST", {}, std::nullopt, std::move(stop)))
        .item;
}

} // namespace vennacor
