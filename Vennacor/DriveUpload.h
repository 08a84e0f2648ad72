#pragma once
// The upload of one local file as a new Drive file: set-up, then either the
// parts put to their pre-signed storage addresses ("direct") or the chunks
// posted to the service, then completion; a set-up that the service finds
// incomplete at completion starts again, up to DriveAPI::maximumUploadPasses.
//
// Threads: any worker thread, like the DriveAPI it goes through; every step
// blocks, throws DriveError (a cancelled step as CancellationError) and honours
// its stop token. It keeps no state between calls.

#include "Platform/Concurrency/Clock.h"
#include "Platform/FileProvider/Model/Progress.h"
#include "Platform/Http/HttpClient.h"
#include "Vennacor/DriveAPI.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace vennacor {

class DriveUpload {
public:
    // `storage` carries the part uploads; it never carries the key.
    DriveUpload(DriveAPI& api, platform::http::HttpClient& storage, platform::Clock& clock);

    DriveItem run(const std::filesystem::path& file, std::int64_t parent, const std::string& name,
                  platform::fileprovider::Progress& progress, std::stop_token stop);

    void uploadParts(const DriveUploadInit& answer, const DriveAPI::OpenFile& file, std::int64_t size,
                     platform::fileprovider::Progress& progress, std::stop_token stop);
    void putPart(const std::string& bytes, const std::string& address, std::stop_token stop);
    void uploadChunks(const DriveUploadInit& answer, const DriveAPI::OpenFile& file, std::int64_t size,
                      platform::fileprovider::Progress& progress, std::stop_token stop);

private:
    DriveAPI& api_;
    platform::http::HttpClient& storage_;
    platform::Clock& clock_;
};

}  // namespace vennacor
