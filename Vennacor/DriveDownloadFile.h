#pragma once
// The file a storage download writes: a new 0600 file of its own in a folder,
// removed unless placed, or the host's partial file, kept for a later resume
// with the validator its bytes were received under beside it ("<file>.validator").
// Received bytes are written by a DriveDownloadWriter; kept bytes can be compared
// with an answer's, so only bytes the answer repeats are taken as its own.
//
// Threads: one download thread (the writer's `landed` may run on its own thread).

#include "Platform/Files/FileDescriptor.h"
#include "Vennacor/DriveDownloadWriter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vennacor {

class DriveDownloadFile {
public:
    // A new file in `directory`. Throws std::filesystem::filesystem_error.
    explicit DriveDownloadFile(const std::filesystem::path& directory);
    struct Kept {};
    // The partial file (made when missing); `landed` hears the end of each written piece. Throws.
    DriveDownloadFile(const std::filesystem::path& partialFile, Kept, std::function<void(std::uint64_t)> landed);
    ~DriveDownloadFile();
    DriveDownloadFile(const DriveDownloadFile&) = delete;
    DriveDownloadFile& operator=(const DriveDownloadFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool kept() const { return kept_; }
    std::uint64_t size() const;

    // Queues `bytes` for `offset`; the errno of a refused write, else 0.
    int write(std::string_view bytes, std::uint64_t offset) { return writer_->write(bytes, offset); }
    // Every queued byte in the file; the errno of a refused write, else 0.
    int flush() { return writer_->flush(); }
    // Cuts the file to `size` once every queued byte is in; the errno of a failure, else 0.
    int truncate(std::uint64_t size);
    // How many leading bytes of `bytes` the file holds at `offset` (fewer where they differ or
    // the file ends); sets `error` to the errno of a failed read. Call after flush().
    std::size_t matching(std::string_view bytes, std::uint64_t offset, int& error) const;

    // A kept file's validator: empty when none, or when it is no text a header may carry.
    std::string keptValidator() const;
    // Written once the file holds only bytes of the object it names, so other bytes
    // never pass under it; empty removes it. Nothing for a new file.
    void keepValidator(const std::string& validator) const;

    // Moves a new file to `target`, then no longer removed. Throws.
    void place(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    platform::files::FileDescriptor descriptor_;
    bool kept_ = false;
    std::unique_ptr<DriveDownloadWriter> writer_;  // after the descriptor: stopped before it closes
};

}  // namespace vennacor
