#pragma once
// The extension's memory of the Drive: every item seen, by id, and the child
// ids of every listed folder in the service's order. Mirrored after every
// change in two files of the extension's support folder ("drive-index.json",
// "drive-listings.json"), read once per process. Also the one place where the
// change cursor and the folder change counter are read and written.
//
// A serial actor: every member runs under the object's own lock, so no caller
// sees a half-made change. Any thread. No member throws.
//
// The files are written behind: a change bumps a version and wakes the cache's
// own writer thread, which encodes the tables straight to text a slice at a time
// under the lock and writes each slice outside it, so neither a copy of the
// whole index nor its whole text is ever held. A change made while a write runs
// bumps the version again and the next write holds it: a burst of changes costs
// a few writes, the last one of the newest state. The pages of a listing under
// way are not written each: they go with its last page, the next other change,
// flush() or save(). flush() waits for the disk; the destructor flushes.

#include "Platform/Files/WriteBehind.h"
#include "Vennacor/DriveItem.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Settings;
}  // namespace platform

namespace vennacor {

class DriveCache {
public:
    static constexpr std::string_view indexFileName = "drive-index.json";
    static constexpr std::string_view listingsFileName = "drive-listings.json";
    static constexpr std::string_view changesCursorKey = "changesCursor";
    static constexpr std::string_view folderChangeCounterKey = "folderChangeCounter";

    // `supportFolder` is created (0700) when first needed; `settings` holds the extension's defaults.
    DriveCache(std::filesystem::path supportFolder, std::shared_ptr<platform::Settings> settings);
    // Flushes, then ends the writer.
    ~DriveCache();
    DriveCache(const DriveCache&) = delete;
    DriveCache& operator=(const DriveCache&) = delete;

    // "$XDG_DATA_HOME/Vennacor".
    static std::filesystem::path defaultSupportFolder();

    // The file's address in the support folder, or none when the folder cannot be made.
    std::optional<std::filesystem::path> fileURL(std::string_view name);

    void loadIfNeeded();
    // Writes both files from memory (also with no change since the last write) and waits until they are written.
    void save();
    // Waits until every change made before the call is written (or its write failed; errors are dropped).
    void flush();
    // Stores each item under its id, removes deleted ones, then saves (also for an empty list).
    void apply(const std::vector<DriveItem>& items);
    void setListing(std::int64_t folder, const std::vector<std::int64_t>& children, bool append);
    // One page of a folder's listing in one step: stores its items (deleted ones removed) and appends the
    // visible ones to the folder's children (replaces them when not `append`). Only the `last` page of a
    // listing wakes the writer; earlier ones wait for it, or for any other change, flush() or save().
    void applyListingPage(std::int64_t folder, std::vector<DriveItem> items, bool append, bool last);
    std::optional<DriveItem> item(std::int64_t id);
    std::optional<std::vector<std::int64_t>> listing(std::int64_t folder);
    std::vector<std::int64_t> listedFolders();
    // Neither loads nor saves: callers that need both use removeItem().
    void setItem(std::optional<DriveItem> item, std::int64_t id);
    // Loads, removes the item (its id stays in any listing) and saves, in one step.
    void removeItem(std::int64_t id);
    // Empties both tables without reading the files, marks them loaded, saves.
    void reset();

    std::string readCursor();  // "0" when none is stored
    // Flushes first: the stored cursor never runs ahead of the changes it covers on disk.
    void writeCursor(const std::string& cursor);
    std::int64_t readFolderCounter();  // 0 when none is stored
    void writeFolderCounter(std::int64_t counter);

private:
    using Items = std::map<std::int64_t, DriveItem>;
    using Listings = std::map<std::int64_t, std::vector<std::int64_t>>;

    void loadLocked();
    // Marks the tables changed for the writer.
    void changedLocked();
    // Hands pages held back to the writer.
    void releasePagesLocked();
    // On the writer: encodes the tables under the lock, slice by slice, and writes each slice outside it.
    void writeNewest();
    // Needs no lock: the folder never changes.
    std::optional<std::filesystem::path> fileIn(std::string_view name) const;

    std::mutex mutex_;
    const std::filesystem::path supportFolder_;
    std::shared_ptr<platform::Settings> settings_;
    Items items_;
    Listings listings_;
    bool loaded_ = false;
    bool pagesHeldBack_ = false;  // listing pages changed the tables; the writer has not been told
    // Changes within a second cost one write, not one each.
    platform::files::WriteBehind writer_{[this] { writeNewest(); },
                                         std::chrono::seconds(1)};  // last: starts once the rest is made
};

}  // namespace vennacor
