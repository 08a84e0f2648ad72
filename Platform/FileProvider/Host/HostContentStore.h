#pragma once
// The host's private store of file contents under the domain's local data
// (every folder 0700, every file 0600):
//   Contents/<identifier>/<content key>               whole contents, fetched or committed,
//                                                     one content kept per item
//   Contents/<identifier>/<content key>.partial       a fetch under way or stopped, resumed
//                                                     later; never served as whole
//   Staging/                                          new and changed files being written
//   Incoming/                                         the extension's own temporary files
//   layout                                            how the names of Contents are made
// The versions given here are content keys (HostContentKey). Identifiers and
// keys become their SHA-256 digests in hexadecimal, so no service value drives
// a path and every name is short. Staging and Incoming are emptied at start,
// and items stored under earlier names, or under another layout, go.
// Whole contents are a cache: they take at most a bound, and leave a reserve
// of the disk free; the least recently used go first. Partial files (a fetch
// to resume) and the files of saves (elsewhere) are never evicted.
// Any thread: each call works on the file system alone.

#include "Platform/FileProvider/Model/Data.h"
#include "Platform/FileProvider/Model/ItemIdentifier.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::fileprovider {

class HostContentStore {
public:
    struct Limits {
        std::uint64_t contentsBytes = 2ULL << 30;  // whole contents kept, at most
        // Room left free on the disk: this share of it, at most `reserveBytes`.
        std::uint64_t reserveBytes = 1ULL << 30;
        unsigned reservePercent = 5;
    };

    // Throws std::system_error when its folders or its layout cannot be read or made.
    explicit HostContentStore(std::filesystem::path folder);
    HostContentStore(std::filesystem::path folder, Limits limits);

    std::filesystem::path incomingFolder() const { return folder_ / "Incoming"; }

    // The stored contents of that version, when present.
    std::optional<std::filesystem::path> contents(const ItemIdentifier& identifier, const Data& version) const;
    // Where a fetch of that version writes (older versions go, the partial
    // bytes of this one stay). Throws.
    std::filesystem::path partialFile(const ItemIdentifier& identifier, const Data& version);
    // Marks a fetched partial file whole by renaming it to its version's name,
    // so a file of that name is always whole; what the fetch kept beside it goes. Throws.
    static std::filesystem::path markComplete(const std::filesystem::path& partialFile);
    // Keeps a committed staging file as that version, by a hard link when it can. Throws.
    std::filesystem::path keep(const ItemIdentifier& identifier, const Data& version,
                               const std::filesystem::path& file);
    // Drops every stored version of the item.
    void forget(const ItemIdentifier& identifier);
    // The contents were used now: they are the last to go.
    static void touch(const std::filesystem::path& contents);
    // Evicts what the bound and the reserve ask (at most every few seconds unless `now`).
    void trim(bool now = false);
    // Evicts contents until `bytes` more fit beside the reserve (a write found no room, or a fetch of that
    // size starts). Whether anything was evicted.
    bool makeRoom(std::uint64_t bytes = 4ULL << 20);

    // A new empty staging file. Throws.
    std::filesystem::path newStagingFile();

private:
    std::filesystem::path itemFolder(const ItemIdentifier& identifier) const;
    std::filesystem::path prepare(const ItemIdentifier& identifier, const Data& version);

    // Evicts the least recently used contents while `tooMuch(kept bytes, free bytes)`; the bytes evicted.
    template <class TooMuch>
    std::uint64_t evict(TooMuch tooMuch);
    std::uint64_t reserve() const;

    std::filesystem::path folder_;
    Limits limits_;
    std::atomic<std::int64_t> lastTrim_{0};  // steady clock, milliseconds
};

}  // namespace platform::fileprovider
