#pragma once
// The resumable download of a pre-signed storage address into a new 0600 file
// of a private folder, or into the host's partial file, through the storage
// session (which never carries the key): up to DriveAPI::maximumStorageAttempts
// attempts. The file only ever holds bytes of one object: bytes already there
// are resumed after when a validator proves them ("If-Range" with a strong
// entity tag, or a date at least a minute old), else asked for again from the
// first byte and kept only as far as the new answer repeats them. An answer
// whose object is not as long as the service says is refused; one that ends
// before the object does is a failed attempt, never a whole file. A host that
// refuses ranges is asked for whole objects.
//
// Threads: any worker thread; fetch() and fetchInto() block, throw DriveError
// (a cancelled load surfaces as `transport`) and honour their stop token. It
// keeps no state between calls but a partial file, so several calls may run
// together (never two into one partial file).

#include "Platform/Concurrency/Clock.h"
#include "Platform/FileProvider/Model/Progress.h"
#include "Platform/Http/HttpClient.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace vennacor {

class DriveStorageDownload {
public:
    DriveStorageDownload(platform::http::HttpClient& session, platform::Clock& clock);

    // The file's path, named by a fresh UUID in `directory`. A body that would
    // make the file longer than `longestBytes` ends the fetch at once as a bad
    // answer, its partial file removed: a storage host cannot fill the disk.
    std::filesystem::path fetch(const std::string& address, const std::filesystem::path& directory,
                                platform::fileprovider::Progress& progress, std::stop_token stop,
                                std::optional<std::uint64_t> longestBytes = std::nullopt);

    // How far a fetch into a partial file may go (ReplicatedExtension::ContentsTarget::bound).
    using Bound = std::function<std::optional<std::uint64_t>(std::uint64_t end)>;

    // The same into `partialFile` (made when missing), resuming after the bytes
    // already there when the validator kept beside it ("<file>.validator")
    // proves them, else comparing them with the new answer's; `landed` hears how
    // many leading bytes hold the object as they arrive (fewer only when the
    // object changed under kept bytes), and no byte past the last `bound` given is
    // taken in before `bound` allows it (none: the fetch stops as cancelled). On
    // failure or stop the file stays for a later call, unless its bytes cannot complete the object.
    void fetchInto(const std::string& address, const std::filesystem::path& partialFile,
                   platform::fileprovider::Progress& progress, std::stop_token stop,
                   std::optional<std::uint64_t> longestBytes, std::function<void(std::uint64_t)> landed,
                   Bound bound = {});

private:
    platform::http::HttpClient& session_;
    platform::Clock& clock_;
};

}  // namespace vennacor
