#pragma once
// The host's private store of file contents under the domain's local data
// (every folder 0700, every file 0600):
//   Contents/<identifier>/<content version>   fetched or committed contents,
//                                             one version kept per item
//   Staging/                                  new and changed files being written
//   Incoming/                                 the extension's downloads (same volume,
//                                             so adopting one is a rename)
// Identifiers and versions become file names in hexadecimal, so no service
// value drives a path. Staging and Incoming are emptied at start.
// Any thread: each call works on the file system alone.

#include "Platform/FileProvider/Data.h"
#include "Platform/FileProvider/ItemIdentifier.h"

#include <filesystem>
#include <optional>

namespace platform::fileprovider {

class HostContentStore {
public:
    // Throws std::filesystem::filesystem_error when the folders cannot be made.
    explicit HostContentStore(std::filesystem::path folder);

    std::filesystem::path incomingFolder() const { return folder_ / "Incoming"; }

    // The stored contents of that version, when present.
    std::optional<std::filesystem::path> contents(const ItemIdentifier& identifier, const Data& version) const;
    // Moves a fetched file into the store as that version (older versions go). Throws.
    std::filesystem::path adopt(const ItemIdentifier& identifier, const Data& version,
                                const std::filesystem::path& file);
    // Keeps a committed staging file as that version, by a hard link when it can. Throws.
    std::filesystem::path keep(const ItemIdentifier& identifier, const Data& version,
                               const std::filesystem::path& file);
    // Drops every stored version of the item.
    void forget(const ItemIdentifier& identifier);

    // A new empty staging file. Throws.
    std::filesystem::path newStagingFile();

private:
    std::filesystem::path itemFolder(const ItemIdentifier& identifier) const;
    std::filesystem::path prepare(const ItemIdentifier& identifier, const Data& version);

    std::filesystem::path folder_;
};

}  // namespace platform::fileprovider
