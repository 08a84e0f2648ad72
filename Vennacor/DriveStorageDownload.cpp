#include "Vennacor/DriveStorageDownload.h"

#include "Platform/Encoding/Uuid.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Json/JsonReader.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveDownloadWriter.h"
#include "Vennacor/DriveError.h"
#include "Vennacor/DriveStorage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vennacor {

namespace http = platform::http;
namespace json = platform::json;
using drivestorage::fileError;
using platform::fileprovider::Progress;

namespace {

// The file a download writes: a new one this process created, removed unless
// placed, or the host's partial file, which stays for a later resume.
class DownloadFile {
public:
    explicit DownloadFile(const std::filesystem::path& directory)
        // Appended piece by piece: "." + a temporary makes GCC 12 warn falsely (-Wrestrict).
        : path_(directory / std::string(".").append(platform::Uuid::random().text()).append(".download")),
          descriptor_(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
        if (!descriptor_) throw fileError("cannot create the download file", path_, errno);
        writer_ = std::make_unique<DriveDownloadWriter>(descriptor_.get(), nullptr);
    }
    struct Kept {};
    DownloadFile(const std::filesystem::path& partialFile, Kept, std::function<void(std::uint64_t)> landed)
        : path_(partialFile), descriptor_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), kept_(true) {
        if (!descriptor_) throw fileError("cannot open the download file", path_, errno);
        writer_ = std::make_unique<DriveDownloadWriter>(descriptor_.get(), std::move(landed));
    }
    ~DownloadFile() {
        if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool kept() const { return kept_; }

    std::uint64_t size() const {
        struct stat status {};
        return ::fstat(descriptor_.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

    // Queues `bytes` for `offset`; the errno of a refused write, else 0.
    int write(std::string_view bytes, std::uint64_t offset) { return writer_->write(bytes, offset); }
    // Every queued byte in the file; the errno of a refused write, else 0.
    int flush() { return writer_->flush(); }

    int truncate(std::uint64_t size) {
        if (const int error = flush()) return error;
        // Left alone when it has that size: on ext4, a file cut to nothing and then
        // written is flushed whole to the disk when closed, which held the end of a fetch.
        if (this->size() == size) return 0;
        return ::ftruncate(descriptor_.get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
    }

    // Moves the file to `target`; it is then no longer removed. No fsync: these are
    // contents the service still holds, and waiting for the disk doubled a first read.
    void place(const std::filesystem::path& target) {
        // No overwrite: the target name is new, and link() fails on an existing one.
        if (::link(path_.c_str(), target.c_str()) != 0) throw fileError("cannot place the download", target, errno);
        ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::filesystem::path path_;
    platform::files::FileDescriptor descriptor_;
    bool kept_ = false;
    std::unique_ptr<DriveDownloadWriter> writer_;  // after the descriptor: stopped before it closes
};

// Beside a kept partial file: the validator its bytes were received under.
std::filesystem::path validatorFile(const std::filesystem::path& partialFile) {
    auto path = partialFile;
    path += ".validator";
    return path;
}

constexpr std::size_t longestValidator = 1024;

std::string readValidator(const std::filesystem::path& partialFile) {
    std::ifstream stream(validatorFile(partialFile), std::ios::binary);
    std::string text(longestValidator + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(stream.gcount()));
    // Only what a header may carry; anything else cannot prove the bytes.
    const bool usable = text.size() <= longestValidator &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    return usable ? text : std::string();
}

// Written after the file was emptied for a new object, so old bytes never pass under a new validator.
void writeValidator(const std::filesystem::path& partialFile, const std::string& validator) {
    std::error_code ignored;
    if (validator.empty()) return void(std::filesystem::remove(validatorFile(partialFile), ignored));
    std::ofstream stream(validatorFile(partialFile), std::ios::binary | std::ios::trunc);
    stream << validator;
    if (!stream.flush()) std::filesystem::remove(validatorFile(partialFile), ignored);
}

// What a download keeps between attempts (and, in a kept partial file, between
// calls): the bytes received so far and what proves they belong to the stored object.
struct KeptBytes {
    std::unique_ptr<DownloadFile> file;
    std::uint64_t bytes = 0;
    std::string validator;  // empty: the bytes cannot be resumed
    std::function<void(std::uint64_t)> landed;
    DriveStorageDownload::Bound bound;
    std::uint64_t allowed = 0;  // bytes below this may be taken in without asking `bound`

    bool resumable() const { return file && bytes > 0 && !validator.empty(); }
    // The bytes cannot complete the object: a kept file is emptied, a new one goes.
    void discard() {
        if (file && file->kept()) {
            bytes = 0;
            validator.clear();
            tellLanded();  // before the bytes go: readers of the file must stop trusting them first
            file->truncate(0);
            writeValidator(file->path(), {});
            return;
        }
        file.reset();
        bytes = 0;
        validator.clear();
    }
    void tellLanded() const {
        if (landed) landed(bytes);
    }
    // Whether bytes up to `end` may be taken in now (may wait for the bound to allow them).
    bool mayTake(std::uint64_t end) {
        if (end <= allowed) return true;
        if (!bound) {
            allowed = UINT64_MAX;
            return true;
        }
        const auto next = bound(end);
        if (!next) return false;
        allowed = std::max(*next, end);
        return true;
    }
    // Before a request: the end of the range it asks for, so that the storage host
    // sends nothing past the bound; none: to the end of the object. Throws when
    // the bound stops the fetch.
    std::optional<std::uint64_t> rangeEnd(std::optional<std::uint64_t> size) {
        if (!mayTake(bytes + 1)) throw DriveError::transport("cancelled");
        if (size && allowed < *size) return allowed;
        return std::nullopt;
    }
};

// The answer under way in one attempt, as its hooks saw it.
struct StorageAnswer {
    bool keepsBody = false;   // a 2xx whose body goes into the file
    std::uint64_t start = 0;  // where that body goes
    std::uint64_t bodyBytes = 0;
    bool unusable = false;  // refused at its head: a status or range that cannot complete the file
    int writeError = 0;
    bool refusedHop = false;
    std::optional<std::uint64_t> longest;  // the file may not grow past this
    std::optional<std::uint64_t> rangeEnd;  // asked for the bytes before this only
    bool tooLong = false;
    bool heldBack = false;  // the bound stopped the fetch
};

// A strong entity tag, else the modification date: what "If-Range" may carry.
std::string validatorOf(const std::vector<http::Header>& headers) {
    if (const auto* tag = http::findHeader(headers, "ETag");
        tag && !tag->value.empty() && !tag->value.starts_with("W/")) {
        return tag->value;
    }
    if (const auto* date = http::findHeader(headers, "Last-Modified"); date && !date->value.empty()) return date->value;
    return {};
}

// "bytes FIRST-LAST/TOTAL", TOTAL being "*" when the host does not say.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // past the last byte
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> contentRange(const std::optional<std::string>& header) {
    if (!header || !header->starts_with("bytes ")) return std::nullopt;
    const std::string range = header->substr(6);
    const auto dash = range.find('-');
    const auto slash = range.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
    const auto first = json::parseDecimalInteger(range.substr(0, dash));
    const auto last = json::parseDecimalInteger(range.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
    ContentRange parsed{static_cast<std::uint64_t>(*first), static_cast<std::uint64_t>(*last) + 1, std::nullopt};
    const std::string total = range.substr(slash + 1);
    if (total == "*") return parsed;
    const auto size = json::parseDecimalInteger(total);
    if (!size || static_cast<std::uint64_t>(*size) < parsed.end) return std::nullopt;
    parsed.total = static_cast<std::uint64_t>(*size);
    return parsed;
}

std::optional<std::string> headerValue(const std::vector<http::Header>& headers, std::string_view name) {
    if (const auto* header = http::findHeader(headers, name)) return header->value;
    return std::nullopt;
}

std::string badResponseText() { return DriveError::badResponse().what(); }

// Decided at the head, so a body that breaks off still leaves bytes a retry can resume from.
bool acceptHead(long status, const std::vector<http::Header>& headers, bool ranged, KeptBytes& kept,
                StorageAnswer& answer) {
    answer = StorageAnswer{.longest = answer.longest, .rangeEnd = answer.rangeEnd};
    if (status >= 300 && status <= 399) return true;  // its body is dropped; the redirect hook decides
    if (!drivestorage::isSuccess(status)) {
        answer.unusable = true;
        return false;
    }
    const auto range = status == 206 ? contentRange(headerValue(headers, "Content-Range")) : std::nullopt;
    if (status == 206 && (!ranged || !range || range->first != kept.bytes)) {
        answer.unusable = true;
        return false;
    }
    answer.start = status == 206 ? kept.bytes : 0;
    // A whole answer (also the 200 to a range request), or the first range: the object starts over.
    if (answer.start == 0) {
        kept.bytes = 0;
        kept.validator = validatorOf(headers);
        kept.tellLanded();  // before the bytes go: readers of the file stop trusting them first
        if ((answer.writeError = kept.file->truncate(0)) != 0) return false;
        if (kept.file->kept()) writeValidator(kept.file->path(), kept.validator);
    }
    answer.keepsBody = true;
    kept.tellLanded();
    return true;
}

bool keepBody(std::string_view chunk, KeptBytes& kept, StorageAnswer& answer) {
    if (!answer.keepsBody) return true;
    if (answer.longest && chunk.size() > *answer.longest - std::min(*answer.longest, answer.start + answer.bodyBytes)) {
        answer.tooLong = true;
        return false;
    }
    if (!kept.mayTake(answer.start + answer.bodyBytes + chunk.size())) {
        answer.heldBack = true;
        return false;
    }
    if ((answer.writeError = kept.file->write(chunk, answer.start + answer.bodyBytes)) != 0) return false;
    answer.bodyBytes += chunk.size();
    kept.bytes = answer.start + answer.bodyBytes;  // queued: in the file once flushed
    return true;
}

http::Request storageRequest(const std::string& address, KeptBytes& kept, StorageAnswer& answer, std::stop_token stop) {
    const bool resuming = kept.resumable();
    const bool ranged = resuming || answer.rangeEnd;
    http::Request request;
    request.url = address;
    request.idleTimeout = drivestorage::requestTimeout;
    request.connectTimeout = drivestorage::requestTimeout;
    if (ranged) {
        auto range = "bytes=" + std::to_string(kept.bytes) + "-";
        if (answer.rangeEnd) range += std::to_string(*answer.rangeEnd - 1);
        request.headers.push_back({"Range", std::move(range)});
    }
    if (resuming) request.headers.push_back({"If-Range", kept.validator});
    request.redirectHook = [&answer](const http::RedirectHop& hop) {
        if (http::isAllowedURL(hop.toURL)) return true;
        answer.refusedHop = true;
        return false;
    };
    request.onResponseHead = [&kept, &answer, ranged](long status, const std::vector<http::Header>& headers) {
        return acceptHead(status, headers, ranged, kept, answer);
    };
    request.onData = [&kept, &answer](std::string_view chunk) { return keepBody(chunk, kept, answer); };
    request.stop = std::move(stop);
    return request;
}

// The load of one attempt: its answer, or none with `failure` saying why a
// retry may help (what arrived stays for a resume unless it cannot complete the file).
std::optional<http::Response> load(http::HttpClient& session, const http::Request& request, KeptBytes& kept,
                                   StorageAnswer& answer, std::string& failure) {
    std::optional<http::Response> response;
    std::optional<http::TransportError> transportError;
    try {
        response = session.send(request);
    } catch (const http::TransportError& error) {
        transportError = error;
    }
    // What was received is in the file before it is resumed, placed or emptied.
    if (const int error = kept.file->flush(); error && !answer.writeError) answer.writeError = error;
    if (transportError) {
        if (transportError->kind() == http::TransportError::Kind::refused)
            throw DriveError::transport(transportError->what());
        if (answer.tooLong) {  // not retried; the partial file goes
            kept.discard();
            throw DriveError::badResponse();
        }
    }
    if (answer.writeError != 0) throw fileError("cannot write the download file", kept.file->path(), answer.writeError);
    if (answer.heldBack) throw DriveError::transport("cancelled");  // a stop, never retried
    if (transportError) {
        if (answer.unusable) {
            kept.discard();
            failure = badResponseText();
        } else {
            failure = transportError->what();
        }
    }
    if (answer.refusedHop) throw DriveError::transport(drivestorage::refusedAddress);
    return response;
}

// What a finished answer did to the file.
enum class Received { whole, range, unusable };

Received received(const http::Response& response, const StorageAnswer& answer) {
    if (!drivestorage::isSuccess(response.status) || !answer.keepsBody) return Received::unusable;
    if (response.status != 206) return Received::whole;
    const auto range = contentRange(response.header("Content-Range"));
    const auto end = answer.start + answer.bodyBytes;
    if (!range || range->first != answer.start || range->end != end) return Received::unusable;
    if (range->total) return end == *range->total ? Received::whole : Received::range;
    // Without a total, the rest of an object asked for is the end of it, and so is a range that came short.
    return !answer.rangeEnd || end < *answer.rangeEnd ? Received::whole : Received::range;
}

// One attempt: the placed file, or none with `failure` saying why, or with
// `more` when it brought the range it asked for and the object goes on.
std::optional<std::filesystem::path> attempt(http::HttpClient& session, const std::string& address,
                                             const std::filesystem::path& directory, KeptBytes& kept,
                                             std::stop_token stop, std::optional<std::uint64_t> longest,
                                             std::string& failure, bool& more) {
    if (!kept.file) kept.file = std::make_unique<DownloadFile>(directory);
    StorageAnswer answer;
    answer.longest = longest;
    if (!kept.resumable() || (longest && kept.bytes > *longest)) kept.bytes = 0;  // never continued: unproven bytes
    // All there but not yet proved: the last byte is asked for again under the validator (past the end, a 416).
    if (longest && kept.bytes == *longest && kept.bytes > 0) --kept.bytes;
    answer.rangeEnd = kept.rangeEnd(longest);
    const auto request = storageRequest(address, kept, answer, std::move(stop));
    const auto response = load(session, request, kept, answer, failure);
    if (!response) return std::nullopt;
    switch (received(*response, answer)) {
    case Received::unusable:
        kept.discard();
        failure = badResponseText();
        return std::nullopt;
    case Received::range:
        more = true;
        return std::nullopt;
    case Received::whole:
        break;
    }
    if (kept.file->kept()) return kept.file->path();
    const auto placed = directory / platform::Uuid::random().text();
    kept.file->place(placed);
    return placed;
}

// Every attempt of one download, with its pauses: the placed file, else throws.
// A range that arrived whole is progress, not a failed attempt.
std::filesystem::path runAttempts(http::HttpClient& session, platform::Clock& clock, const std::string& address,
                                  const std::filesystem::path& directory, KeptBytes& kept, Progress& progress,
                                  std::stop_token stop, std::optional<std::uint64_t> longestBytes) {
    for (int failures = 0;;) {
        std::string failure;
        bool more = false;
        try {
            if (auto placed = attempt(session, address, directory, kept, stop, longestBytes, failure, more)) {
                progress.setCompletedUnitCount(progress.totalUnitCount());
                return *placed;
            }
        } catch (const std::filesystem::filesystem_error& error) {
            kept.discard();
            failure = error.what();
        }
        if (more) {
            failures = 0;
            continue;
        }
        if (failures >= DriveAPI::maximumStorageAttempts - 1 || stop.stop_requested()) {
            throw DriveError::transport(failure);
        }
        clock.sleepFor(drivestorage::retryDelay(failures), stop);
        ++failures;
    }
}

}  // namespace

DriveStorageDownload::DriveStorageDownload(http::HttpClient& session, platform::Clock& clock)
    : session_(session), clock_(clock) {}

std::filesystem::path DriveStorageDownload::fetch(const std::string& address, const std::filesystem::path& directory,
                                                  Progress& progress, std::stop_token stop,
                                                  std::optional<std::uint64_t> longestBytes) {
    if (!http::isAllowedURL(address)) throw DriveError::transport(drivestorage::refusedAddress);
    KeptBytes kept;  // its file is removed when the call ends without placing it
    return runAttempts(session_, clock_, address, directory, kept, progress, std::move(stop), longestBytes);
}

void DriveStorageDownload::fetchInto(const std::string& address, const std::filesystem::path& partialFile,
                                     Progress& progress, std::stop_token stop,
                                     std::optional<std::uint64_t> longestBytes,
                                     std::function<void(std::uint64_t)> landed, Bound bound) {
    if (!http::isAllowedURL(address)) throw DriveError::transport(drivestorage::refusedAddress);
    KeptBytes kept;
    kept.file = std::make_unique<DownloadFile>(partialFile, DownloadFile::Kept{}, landed);
    kept.validator = readValidator(partialFile);
    kept.bytes = kept.validator.empty() ? 0 : kept.file->size();
    kept.landed = std::move(landed);
    kept.bound = std::move(bound);
    runAttempts(session_, clock_, address, partialFile.parent_path(), kept, progress, std::move(stop), longestBytes);
}

}  // namespace vennacor
