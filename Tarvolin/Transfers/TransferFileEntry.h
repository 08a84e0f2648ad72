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

    // What expanding one chosen item gives: its entries, and for each item
    // that cannot be sent (the chosen one itself, or one below a chosen
    // folder) the French text that says why it was left out.
    struct Expansion {
        std::vector<TransferFileEntry> entries;
        std::vector<std::string> leftOut;
    };

    // Entries for a dropped or chosen file (one) or folder (one per file below
    // it, hidden items skipped). Below a folder, a symbolic link to a file is a
    // file of its own, under the link's name, with a bookmark of the link (the
    // target's bytes are sent); a link to a folder is not followed (loops), and
    // a broken link, a pipe, a device or a socket is left out. Throws
    // platform::bookmarks::BookmarkError for a chosen item that is missing,
    // TransferFileError for one that is neither a folder nor a regular file,
    // std::filesystem::filesystem_error for a folder whose walk fails.
    static std::vector<TransferFileEntry> entries(const std::filesystem::path& item);
    // The same, never throwing: what is left out, the chosen item included, is
    // said in the result and logged.
    static Expansion expand(const std::filesystem::path& item);
    // Entries for every file below a folder, the files sharing the folder's
    // bookmark. A folder that cannot be listed gives no entries; the reasons of
    // the items left out are added to `leftOut` when given.
    static std::vector<TransferFileEntry> entries(const std::filesystem::path& folder, const std::string& rootBookmark,
                                                  std::vector<std::string>* leftOut = nullptr);

    // True for a relative "/"-separated path with no empty, "." or ".."
    // segment (or the empty path): one that cannot leave its root.
    static bool isSafePathWithinRoot(std::string_view path);

    bool operator==(const TransferFileEntry&) const = default;
};

}  // namespace tarvolin
