#pragma once
// One file to send: where it lies (a bookmark of the item the user dropped or
// chose, and the path below it), the folder recipients see it in, its name and
// size. Plain value; any thread. Expansion does file-system work on the
// calling thread.

#include "Tarvolin/Transfers/SecurityScopedBookmark.h"
#include "Tarvolin/Transfers/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

struct TransferFileEntry {
    Uuid id;
    SecurityScopedBookmark rootBookmark;
    std::string pathWithinRoot;  // "/"-separated; empty when the bookmark is the file itself
    std::optional<std::string> relativeDirectory;
    std::string name;
    std::int64_t size = 0;

    // Keys in field order; "relativeDirectory" left out when absent.
    nlohmann::ordered_json toJson() const;
    // Strict, except "relativeDirectory" (absent or null). Also refuses a
    // negative size and a pathWithinRoot that could leave its root.
    // Throws platform::json::DecodingError.
    static TransferFileEntry fromJson(const nlohmann::json& value);

    // Entries for a dropped or chosen file (one) or folder (one per file below
    // it). Hidden items, symbolic links and anything that is not a regular
    // file (pipes, devices, sockets) below a folder are skipped. Throws
    // platform::bookmarks::BookmarkError or std::filesystem::filesystem_error,
    // also for a chosen item that is neither a folder nor a regular file.
    static std::vector<TransferFileEntry> entries(const std::filesystem::path& item);
    // Entries for every file below a folder, all sharing the folder's bookmark.
    // A folder that cannot be listed gives no entries.
    static std::vector<TransferFileEntry> entries(const std::filesystem::path& folder, const std::string& rootBookmark);

    // True for a relative "/"-separated path with no empty, "." or ".."
    // segment (or the empty path): one that cannot leave its root.
    static bool isSafePathWithinRoot(std::string_view path);

    bool operator==(const TransferFileEntry&) const = default;
};

}  // namespace tarvolin
