#include "Vennacor/DriveStorageDownload.h"

#include "Platform/Encoding/Uuid.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveDownloadFile.h"
#include "Vennacor/DriveError.h"
#include "Vennacor/DriveStorage.h"
#include "Vennacor/DriveStorageHeaders.h"

#include <algorithm>
#include <memory>

namespace vennacor {

namespace http = platform::http;
using drivestorage::fileError;
using platform::fileprovider::Progress;

namespace {

// What a download keeps between attempts (and, in a kept partial file, between
// calls): the bytes received so far and what proves they belong to the stored
// object. Without a validator they are asked for again from the first byte and
// kept only as far as the new answer repeats them.
struct KeptBytes {
    std::unique_ptr<DriveDownloadFile> file;
    std::uint64_t bytes = 0;
    std::string validator;       // empty: the bytes are proved only by an answer that repeats them
    bool rangesRefused = false;  // the host refused a range: whole answers only, from then on
    std::uint64_t told = 0;      // the most `landed` heard (or will hear, once the writer has the bytes in)
    std::function<void(std::uint64_t)> landed;
    DriveStorageDownload::Bound bound;
    std::uint64_t allowed = 0;  // bytes below this may be taken in without asking `bound`

    bool resumable() const { return file && bytes > 0 && !validator.empty() && !rangesRefused; }
    // Where the file's proved bytes now end, also below what was told (the object changed).
    void tellFrom(std::uint64_t end) {
        told = end;
        if (landed) landed(end);
    }
    void tellMore(std::uint64_t end) {
        if (end > told) tellFrom(end);
    }
    bool validatorUnwritten = false;  // `validator` goes beside the bytes with the first of them
    void setValidator(std::string value) {
        validator = std::move(value);
        validatorUnwritten = false;
        file->keepValidator(validator);
    }
    // For the bytes to come into an empty file: the first of them wait for no file of the validator's own.
    void setValidatorOfNextBytes(std::string value) {
        if (!validator.empty()) file->keepValidator({});  // names other bytes
        validator = std::move(value);
        validatorUnwritten = true;
    }
    // The bytes cannot complete the object: a kept file is emptied, a new one goes.
    void discard() {
        bytes = 0;
        validator.clear();
        validatorUnwritten = false;
        if (!file || !file->kept()) return file.reset();
        file->flush();
        tellFrom(0);  // before the bytes go: readers of the file must stop trusting them first
        file->truncate(0);
        file->keepValidator({});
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

// One attempt's request and its answer, as the hooks saw it.
struct StorageAnswer {
    // The request.
    std::uint64_t from = 0;                 // its first byte
    std::optional<std::uint64_t> rangeEnd;  // asked for the bytes before this only
    bool resuming = false;                  // after kept bytes, with "If-Range"
    std::optional<std::uint64_t> size;      // the object's, as the service gave it
    // Its answer.
    bool resumed = false;          // the range after the kept bytes: "If-Range" proved them
    bool keepsBody = false;        // a 2xx whose body goes into the file
    std::uint64_t start = 0;       // where that body goes
    std::uint64_t compareEnd = 0;  // body bytes before this are kept bytes, compared and not written
    std::string validator;         // the answer's own
    std::uint64_t bodyBytes = 0;
    bool unusable = false;      // refused at its head: a status or range that cannot complete the file
    bool rangeRefused = false;  // a 416 to a range
    bool wrongSize = false;     // the object is not as long as the service says
    int writeError = 0;
    bool refusedHop = false;
    bool heldBack = false;  // the bound stopped the fetch
};

std::optional<std::string> headerValue(const std::vector<http::Header>& headers, std::string_view name) {
    if (const auto* header = http::findHeader(headers, name)) return header->value;
    return std::nullopt;
}

std::string badResponseText() { return DriveError::badResponse().what(); }

// A 2xx head: which bytes the body holds, and whether they are the object's.
bool acceptSuccess(long status, const std::vector<http::Header>& headers, bool ranged, KeptBytes& kept,
                   StorageAnswer& answer) {
    const bool partial = status == 206;
    answer.validator = strongValidator(headers);
    if (partial) {
        const auto range = parseContentRange(headerValue(headers, "Content-Range"));
        // A resumed range must come from the object its validator named.
        const bool otherObject = answer.resuming && !answer.validator.empty() && answer.validator != kept.validator;
        if (!ranged || !range || range->first != answer.from || otherObject) return !(answer.unusable = true);
        if (range->total && answer.size && *range->total != *answer.size) return !(answer.wrongSize = true);
    } else if (const auto length = contentLength(headers); length && answer.size && *length != *answer.size) {
        return !(answer.wrongSize = true);
    }
    answer.start = partial ? answer.from : 0;
    answer.compareEnd = std::max(answer.start, kept.bytes);
    answer.keepsBody = true;
    answer.resumed = partial && answer.resuming;
    if (answer.resumed) {
        kept.tellFrom(kept.bytes);  // proved by the host: readers may have them now
    } else if (answer.compareEnd > answer.start) {
        kept.setValidator({});  // unproved until this answer repeats them
    } else {
        kept.setValidatorOfNextBytes(answer.validator);  // a new object in an empty file
        kept.tellFrom(0);
    }
    return true;
}

// Decided at the head, so a body that breaks off still leaves bytes a retry can resume from.
bool acceptHead(long status, const std::vector<http::Header>& headers, bool ranged, KeptBytes& kept,
                StorageAnswer& answer) {
    StorageAnswer fresh;  // a followed redirect brings a new head
    fresh.from = answer.from;
    fresh.rangeEnd = answer.rangeEnd;
    fresh.resuming = answer.resuming;
    fresh.size = answer.size;
    answer = std::move(fresh);
    if (status >= 300 && status <= 399) return true;  // its body is dropped; the redirect hook decides
    if (status == 416 && ranged) return !(answer.rangeRefused = true);
    if (!drivestorage::isSuccess(status)) return !(answer.unusable = true);
    if (!acceptSuccess(status, headers, ranged, kept, answer)) return false;
    // The file holds the kept bytes and nothing after them: the body goes on from there.
    return (answer.writeError = kept.file->truncate(kept.bytes)) == 0;
}

// The kept bytes differ from the answer's at `position`: the object changed, its bytes go on from there.
bool startOverAt(std::uint64_t position, KeptBytes& kept, StorageAnswer& answer) {
    kept.bytes = position;
    answer.compareEnd = position;
    kept.tellFrom(position);  // before the bytes go: readers of the file stop trusting them first
    if ((answer.writeError = kept.file->truncate(position)) != 0) return false;
    kept.setValidator(answer.validator);
    return true;
}

// Compares the part of `chunk` that repeats kept bytes, and leaves the rest in it.
bool compareKept(std::string_view& chunk, KeptBytes& kept, StorageAnswer& answer) {
    const auto position = answer.start + answer.bodyBytes;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), answer.compareEnd - position));
    const auto same = kept.file->matching(chunk.substr(0, length), position, answer.writeError);
    if (answer.writeError != 0) return false;
    answer.bodyBytes += same;
    chunk.remove_prefix(same);
    if (same < length) return startOverAt(position + same, kept, answer);
    if (position + same == answer.compareEnd && !answer.resumed) {
        kept.setValidator(answer.validator);  // every kept byte is this answer's
        kept.tellMore(kept.bytes);
    }
    return true;
}

bool keepBody(std::string_view chunk, KeptBytes& kept, StorageAnswer& answer) {
    if (!answer.keepsBody) return true;
    if (answer.start + answer.bodyBytes < answer.compareEnd && !compareKept(chunk, kept, answer)) return false;
    if (chunk.empty()) return true;
    const auto position = answer.start + answer.bodyBytes;
    if (answer.size && chunk.size() > *answer.size - std::min(*answer.size, position)) {
        return !(answer.wrongSize = true);
    }
    if (!kept.mayTake(position + chunk.size())) return !(answer.heldBack = true);
    if ((answer.writeError = kept.file->write(chunk, position)) != 0) return false;
    if (kept.validatorUnwritten) kept.setValidator(kept.validator);
    answer.bodyBytes += chunk.size();
    kept.bytes = position + chunk.size();         // queued: in the file once flushed
    kept.told = std::max(kept.told, kept.bytes);  // the writer tells it once it is in
    return true;
}

http::Request storageRequest(const std::string& address, KeptBytes& kept, StorageAnswer& answer, std::stop_token stop) {
    const bool ranged = !kept.rangesRefused && (answer.resuming || answer.rangeEnd);
    http::Request request;
    request.url = address;
    request.idleTimeout = drivestorage::requestTimeout;
    request.connectTimeout = drivestorage::requestTimeout;
    if (ranged) {
        auto range = "bytes=" + std::to_string(answer.from) + "-";
        if (answer.rangeEnd) range += std::to_string(*answer.rangeEnd - 1);
        request.headers.push_back({"Range", std::move(range)});
    }
    if (answer.resuming) request.headers.push_back({"If-Range", kept.validator});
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
    // What was received is in the file before it is resumed, compared, placed or emptied.
    if (const int error = kept.file->flush(); error && !answer.writeError) answer.writeError = error;
    if (transportError && transportError->kind() == http::TransportError::Kind::refused)
        throw DriveError::transport(transportError->what());
    if (answer.wrongSize) {  // not retried; the partial file goes
        kept.discard();
        throw DriveError::badResponse();
    }
    if (answer.writeError != 0) throw fileError("cannot write the download file", kept.file->path(), answer.writeError);
    if (answer.heldBack) throw DriveError::transport("cancelled");  // a stop, never retried
    if (answer.refusedHop) throw DriveError::transport(drivestorage::refusedAddress);
    if (transportError && !answer.rangeRefused) {
        if (answer.unusable) kept.validator.clear();  // after a refused answer, the next one starts over
        failure = answer.unusable ? badResponseText() : transportError->what();
    }
    return response;
}

// What a finished answer did to the file.
enum class Received { whole, range, cut, unusable };

Received received(const http::Response& response, const StorageAnswer& answer) {
    if (!drivestorage::isSuccess(response.status) || !answer.keepsBody) return Received::unusable;
    const auto end = answer.start + answer.bodyBytes;
    if (end < answer.compareEnd) return Received::cut;
    if (response.status != 206) return answer.size && end < *answer.size ? Received::cut : Received::whole;
    const auto range = parseContentRange(response.header("Content-Range"));
    if (!range || range->first != answer.start || end > range->end) return Received::unusable;
    if (end < range->end) return Received::cut;
    if (const auto size = answer.size ? answer.size : range->total) {
        if (end == *size) return Received::whole;
        return end > answer.compareEnd ? Received::range : Received::cut;
    }
    // Without a size, the rest of an object asked for is the end of it, and so is a range that came short.
    return !answer.rangeEnd || end < *answer.rangeEnd ? Received::whole : Received::range;
}

// How one attempt ended: the placed file, or `progress` (go on at once), or a `failure` to retry.
struct Outcome {
    std::optional<std::filesystem::path> placed;
    bool progress = false;
    std::string failure;
};

Outcome attempt(http::HttpClient& session, const std::string& address, const std::filesystem::path& directory,
                KeptBytes& kept, std::stop_token stop, std::optional<std::uint64_t> longest) {
    if (!kept.file) kept.file = std::make_unique<DriveDownloadFile>(directory);
    if (longest && kept.bytes > *longest) kept.discard();  // longer than the object: not its bytes
    StorageAnswer answer;
    answer.size = longest;
    answer.resuming = kept.resumable();
    answer.from = answer.resuming ? kept.bytes : 0;
    // All there but not yet proved: the last byte is asked for again under the validator (past the end, a 416).
    if (answer.resuming && longest && kept.bytes == *longest) --answer.from;
    const auto end = kept.rangeEnd(longest);
    if (!kept.rangesRefused) answer.rangeEnd = end;
    Outcome outcome;
    const auto request = storageRequest(address, kept, answer, std::move(stop));
    const auto response = load(session, request, kept, answer, outcome.failure);
    if (answer.rangeRefused) {
        kept.rangesRefused = true;
        outcome.progress = true;
        return outcome;
    }
    if (!response) return outcome;
    switch (received(*response, answer)) {
    case Received::unusable:
        kept.validator.clear();
        outcome.failure = badResponseText();
        return outcome;
    case Received::cut:
        outcome.failure = "the storage host ended its answer before the end of the object";
        return outcome;
    case Received::range: outcome.progress = true; return outcome;
    case Received::whole: break;
    }
    if (kept.file->kept()) {
        outcome.placed = kept.file->path();
    } else {
        outcome.placed = directory / platform::Uuid::random().text();
        kept.file->place(*outcome.placed);
    }
    return outcome;
}

// Every attempt of one download, with its pauses: the placed file, else throws.
// A range that arrived whole is progress, not a failed attempt.
std::filesystem::path runAttempts(http::HttpClient& session, platform::Clock& clock, const std::string& address,
                                  const std::filesystem::path& directory, KeptBytes& kept, Progress& progress,
                                  std::stop_token stop, std::optional<std::uint64_t> longestBytes) {
    for (int failures = 0;;) {
        Outcome outcome;
        try {
            outcome = attempt(session, address, directory, kept, stop, longestBytes);
            if (outcome.placed) {
                progress.setCompletedUnitCount(progress.totalUnitCount());
                return *outcome.placed;
            }
        } catch (const std::filesystem::filesystem_error& error) {
            kept.discard();
            outcome.failure = error.what();
        }
        if (outcome.progress) {
            failures = 0;
            continue;
        }
        if (failures >= DriveAPI::maximumStorageAttempts - 1 || stop.stop_requested()) {
            throw DriveError::transport(outcome.failure);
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
    kept.file = std::make_unique<DriveDownloadFile>(partialFile, DriveDownloadFile::Kept{}, landed);
    kept.validator = kept.file->keptValidator();
    kept.bytes = kept.file->size();  // proved by the validator, or by the next answer repeating them
    kept.landed = std::move(landed);
    kept.bound = std::move(bound);
    runAttempts(session_, clock_, address, partialFile.parent_path(), kept, progress, std::move(stop), longestBytes);
}

}  // namespace vennacor
