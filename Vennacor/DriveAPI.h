#pragma once
// The extension's only client of the service's Drive API: the JSON endpoints
// (listing, change feed, folders, rename and move, deletion, download addresses,
// uploads) through the API session, and the pre-signed storage addresses
// (content downloads, part uploads) through the storage session, which never
// carries the key. The resumable download is DriveStorageDownload's and the
// upload steps are DriveUpload's; this class is their one entry point.
//
// Threads: a serial actor. Its own mutex guards request building (the key read)
// and the status check; it is never held across a network load or a retry wait,
// so calls from several worker threads are in flight together. Every operation
// blocks its caller, throws DriveError, and honours its stop token: a cancelled
// load surfaces as `transport`, a cancelled upload step as CancellationError.

#include "Platform/Concurrency/Clock.h"
#include "Platform/DBus/NotificationCenter.h"
#include "Platform/FileProvider/Model/Progress.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/RedirectGuard.h"
#include "Vennacor/APIKeySource.h"
#include "Vennacor/DriveChangesResponse.h"
#include "Vennacor/DriveDownloadResponse.h"
#include "Vennacor/DriveSpaceUsage.h"
#include "Vennacor/DriveItem.h"
#include "Vennacor/DriveListResponse.h"
#include "Vennacor/DrivePartURLs.h"
#include "Vennacor/DriveUploadInit.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vennacor {

class DriveAPI {
public:
    // The result of an endpoint whose answer is ignored; decodes from any JSON document.
    struct Empty {
        bool operator==(const Empty&) const = default;
    };

    using QueryItem = platform::http::QueryItem;

    // An open local file read piece by piece at given offsets.
    class OpenFile {
    public:
        explicit OpenFile(const std::filesystem::path& path);  // throws std::filesystem::filesystem_error

        // Up to `length` bytes from `offset`; fewer only at the end of the file.
        std::string read(std::int64_t offset, std::int64_t length) const;
        const std::filesystem::path& path() const { return path_; }

    private:
        std::filesystem::path path_;
        platform::files::FileDescriptor descriptor_;
    };

    struct Dependencies {
        // The built-in root in production; tests point it at the fake service.
        std::string apiBaseURL;
        std::shared_ptr<platform::http::HttpClient> apiSession;
        std::shared_ptr<platform::http::HttpClient> bucketSession;
        std::shared_ptr<APIKeySource> keySource;
        // Carries the contract's driveUnauthorizedNotification on every 401.
        std::shared_ptr<platform::dbus::NotificationCenter> notifications;
        platform::Clock* clock = nullptr;  // the system clock when absent
    };

    explicit DriveAPI(Dependencies dependencies);
    DriveAPI(const DriveAPI&) = delete;
    DriveAPI& operator=(const DriveAPI&) = delete;

    // The process's one client, built from production parts on first use.
    static std::shared_ptr<DriveAPI> shared();

    const std::string& baseURL() const { return apiBaseURL_; }

    // Listing and items.
    DriveListResponse list(std::int64_t parent, std::optional<std::int64_t> after, std::stop_token stop = {});
    DriveChangesResponse changes(const std::string& since, std::stop_token stop = {});
    DriveItem createFolder(std::int64_t parent, const std::string& name, std::stop_token stop = {});
    // A rename sends only the name, a move only the parent.
    DriveItem update(std::int64_t id, std::optional<std::string> name, std::optional<std::int64_t> parent,
                     std::stop_token stop = {});
    void deleteItem(std::int64_t id, std::stop_token stop = {});
    DriveDownloadResponse downloadInfo(std::int64_t id, std::stop_token stop = {});
    // The Drive's usage as the account ("/me") tells it: the Drive API itself tells none. A refusal
    // (even 401) is a server error here, and nothing is posted.
    DriveSpaceUsage spaceUsage(std::stop_token stop = {});

    // Fetches a pre-signed address into a new 0600 file named by a fresh UUID in
    // `directory` (an existing private folder) and returns its path. Up to four
    // attempts, resuming when the stored object is provably the same.
    // A file longer than `longestBytes` (the item's size) fails as a bad answer.
    std::filesystem::path download(const std::string& address, const std::filesystem::path& directory,
                                   platform::fileprovider::Progress& progress, std::stop_token stop = {},
                                   std::optional<std::uint64_t> longestBytes = std::nullopt);
    // The same into the host's partial file, resumed where its kept bytes
    // allow; `landed` hears the leading bytes as they arrive, and `bound` says how
    // far the fetch may go (DriveStorageDownload::fetchInto).
    void downloadInto(const std::string& address, const std::filesystem::path& partialFile,
                      platform::fileprovider::Progress& progress, std::stop_token stop,
                      std::optional<std::uint64_t> longestBytes, std::function<void(std::uint64_t)> landed,
                      std::function<std::optional<std::uint64_t>(std::uint64_t end)> bound = {});

    // The whole upload of one local file as a new file of `parent`.
    DriveItem upload(const std::filesystem::path& file, std::int64_t parent, const std::string& name,
                     platform::fileprovider::Progress& progress, std::stop_token stop = {});
    // The steps of upload().
    DriveUploadInit initUpload(std::int64_t parent, const std::string& name, std::int64_t size,
                               const std::string& fingerprint, std::stop_token stop = {});
    void uploadParts(const DriveUploadInit& answer, const OpenFile& file, std::int64_t size,
                     platform::fileprovider::Progress& progress, std::stop_token stop = {});
    void putPart(const std::string& bytes, const std::string& address, std::stop_token stop = {});
    void uploadChunks(const DriveUploadInit& answer, const OpenFile& file, std::int64_t size,
                      platform::fileprovider::Progress& progress, std::stop_token stop = {});
    DriveItem completeUpload(const std::string& uploadID, std::stop_token stop = {});
    // The endpoints under an upload's path (uploadPath()): the storage addresses
    // of a batch of parts, and one chunk posted at `offset`, its answer unchecked.
    DrivePartURLs partURLs(const std::string& uploadPath, const std::vector<std::int64_t>& parts,
                           std::stop_token stop = {});
    platform::http::Response postChunk(const std::string& uploadPath, std::int64_t offset, std::string bytes,
                                       std::stop_token stop = {});
    // "/drive/uploads/ID"; throws DriveError::badResponse for an ID that is no path segment.
    static std::string uploadPath(const std::string& uploadID);

    // The generic request-and-decode routine (used by the deletion).
    Empty send(std::string_view path, std::string_view method, const std::vector<QueryItem>& query,
               const std::optional<std::string>& jsonBody, bool allowEmpty, std::stop_token stop = {});

    // Maps an error status and its body to a DriveError (posting the
    // unauthorized signal first on 401), which carries the status; returns for 200 to 299.
    void check(long status, std::string_view data);
    // The same for a whole answer: the error also carries the wait its "Retry-After" asks.
    void checkAnswer(const platform::http::Response& response);

    // "size-mtimeMilliseconds-fileNumber" of a local file, as sent at set-up.
    static std::string fingerprint(std::int64_t size, std::int64_t modificationMilliseconds, std::int64_t fileNumber);

    static constexpr std::int64_t chunkSize = 8388608;
    static constexpr std::size_t partBatchSize = 50;
    static constexpr int maximumStorageAttempts = 4;
    static constexpr int maximumUploadPasses = 3;

private:
    struct PreparedRequest;

    [[noreturn]] void throwFailure(long status, std::string_view data);

    platform::http::Request buildJSONRequest(std::string_view path, std::string_view method,
                                             const std::vector<QueryItem>& query,
                                             const std::optional<std::string>& jsonBody, std::stop_token stop);
    platform::http::Response load(platform::http::HttpClient& session, const platform::http::Request& request);
    // The recipe's whole exchange: request, load, status check; returns the success body.
    std::string perform(std::string_view path, std::string_view method, const std::vector<QueryItem>& query,
                        const std::optional<std::string>& jsonBody, std::stop_token stop);

    const std::string apiBaseURL_;
    // A hop is followed only to the root's own origin: the request carries the key.
    const platform::http::RedirectGuard redirectGuard_;
    std::shared_ptr<platform::http::HttpClient> apiSession_;
    std::shared_ptr<platform::http::HttpClient> bucketSession_;
    std::shared_ptr<APIKeySource> keySource_;
    std::shared_ptr<platform::dbus::NotificationCenter> notifications_;
    platform::Clock& clock_;
    std::mutex mutex_;
};

}  // namespace vennacor
