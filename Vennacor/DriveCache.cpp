#include "Vennacor/DriveCache.h"

#include "Contract/TarvolinContract.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/JsonReader.h"
#include "Platform/Json/JsonWriter.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveItemReader.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace vennacor {

namespace json = platform::json;

DriveCache::DriveCache(std::filesystem::path supportFolder, std::shared_ptr<platform::Settings> settings)
    : supportFolder_(std::move(supportFolder)), settings_(std::move(settings)) {}

DriveCache::~DriveCache() {
    std::lock_guard lock(mutex_);
    releasePagesLocked();  // the writer, destroyed next, writes what is left
}

std::filesystem::path DriveCache::defaultSupportFolder() {
    return platform::files::dataHome() / contract::driveFolderName;
}

std::optional<std::filesystem::path> DriveCache::fileURL(std::string_view name) { return fileIn(name); }

std::optional<std::filesystem::path> DriveCache::fileIn(std::string_view name) const {
    try {
        platform::files::ensurePrivateDirectory(supportFolder_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return supportFolder_ / std::string(name);
}

void DriveCache::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

namespace {

std::optional<std::string> readCacheFile(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    try {
        return platform::files::readFile(*file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::map<std::int64_t, DriveItem>> decodeIndex(const std::string& text) {
    try {
        std::map<std::int64_t, DriveItem> items;
        for (auto& item : DriveItemReader::itemArray(text)) {
            items.emplace_hint(items.end(), item.id, std::move(item));  // the first of equal ids stays
        }
        return items;
    } catch (const std::exception&) {
        return std::nullopt;  // one bad item fails the whole file
    }
}

std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> decodeListings(const std::string& text) {
    try {
        const auto document = json::parse(text);
        json::requireObject(document, "drive listings");
        std::map<std::int64_t, std::vector<std::int64_t>> listings;
        for (const auto& [name, value] : document.items()) {
            std::vector<std::int64_t> children;
            for (const auto& child : json::requireArray(value, "listing"))
                children.push_back(json::asInt(child, "child id"));
            if (auto folder = json::parseDecimalInteger(name)) listings[*folder] = std::move(children);
        }
        return listings;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void DriveCache::loadLocked() {
    if (loaded_) return;
    loaded_ = true;  // tried once per process, whatever happens
    if (auto text = readCacheFile(fileIn(indexFileName))) {
        if (auto items = decodeIndex(*text)) items_ = std::move(*items);
    }
    if (auto text = readCacheFile(fileIn(listingsFileName))) {
        if (auto listings = decodeListings(*text)) listings_ = std::move(*listings);
    }
}

void DriveCache::save() {
    {
        std::lock_guard lock(mutex_);
        changedLocked();
    }
    writer_.writeNow();
}

void DriveCache::flush() {
    {
        std::lock_guard lock(mutex_);
        releasePagesLocked();
    }
    writer_.writeNow();
}

void DriveCache::changedLocked() {
    pagesHeldBack_ = false;  // the write this asks for holds them too
    writer_.changed();
}

void DriveCache::releasePagesLocked() {
    if (pagesHeldBack_) changedLocked();
}

namespace {

// Entries encoded per hold of the lock: long enough to be cheap, short enough
// that a listing's page never waits long behind a write.
constexpr std::size_t entriesPerSlice = 2048;

// One file's contents for a write made slice by slice: a map's entries encoded
// straight to text, each slice under the owner's lock, between `open` and
// `close`. `encode` appends one entry and returns how many units it cost.
template <class Map, class Encode>
class Slices {
public:
    Slices(std::mutex& mutex, const Map& map, char open, char close, Encode encode)
        : mutex_(mutex), map_(map), open_(open), close_(close), encode_(std::move(encode)) {}

    bool operator()(std::string_view& slice) {
        if (done_) return false;
        text_.clear();  // the slice before was written
        if (!std::exchange(started_, true)) text_ += open_;
        {
            std::lock_guard lock(mutex_);
            auto entry = resumeAt_ ? map_.lower_bound(*resumeAt_) : map_.begin();
            for (std::size_t units = 0; entry != map_.end() && units < entriesPerSlice; ++entry) {
                if (!empty_) text_ += ',';
                empty_ = false;
                units += encode_(text_, *entry);
            }
            done_ = entry == map_.end();
            if (!done_) resumeAt_ = entry->first;
        }
        if (done_) text_ += close_;
        slice = text_;
        return true;
    }

private:
    std::mutex& mutex_;
    const Map& map_;
    char open_, close_;
    Encode encode_;
    std::string text_;
    std::optional<std::int64_t> resumeAt_;  // the first key of the next slice
    bool started_ = false;
    bool empty_ = true;
    bool done_ = false;
};

}  // namespace

void DriveCache::writeNewest() {
    // Each file is written on its own: a failure leaves that file as it was. Out of
    // memory, the version counts as tried, as a failed write does, so no flush() hangs.
    const auto encodeItem = [](std::string& text, const Items::value_type& entry) {
        entry.second.encodeTo(text);
        return std::size_t(1);
    };
    // A folder's children are encoded in one go, so a slice may run long by one folder.
    const auto encodeListing = [](std::string& text, const Listings::value_type& entry) {
        text += '"';
        json::appendInteger(text, entry.first);
        text += "\":[";
        for (std::size_t index = 0; index < entry.second.size(); ++index) {
            if (index > 0) text += ',';
            json::appendInteger(text, entry.second[index]);
        }
        text += ']';
        return 1 + entry.second.size();
    };
    try {
        if (auto file = fileIn(indexFileName))
            platform::files::writeAtomically(*file, Slices(mutex_, items_, '[', ']', encodeItem));
    } catch (const std::exception&) {}
    try {
        if (auto file = fileIn(listingsFileName))
            platform::files::writeAtomically(*file, Slices(mutex_, listings_, '{', '}', encodeListing));
    } catch (const std::exception&) {}
}

void DriveCache::apply(const std::vector<DriveItem>& items) {
    std::lock_guard lock(mutex_);
    loadLocked();
    for (const auto& item : items) {
        if (item.deleted) items_.erase(item.id);
        else items_.insert_or_assign(item.id, item);
    }
    changedLocked();
}

void DriveCache::setListing(std::int64_t folder, const std::vector<std::int64_t>& children, bool append) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto& stored = listings_[folder];
    if (!append) stored.clear();
    stored.insert(stored.end(), children.begin(), children.end());
    changedLocked();
}

void DriveCache::applyListingPage(std::int64_t folder, std::vector<DriveItem> items, bool append, bool last) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto& children = listings_[folder];
    if (!append) children.clear();
    // Pages mostly come in rising ids: the place after the last one stored is tried first.
    auto hint = items_.end();
    for (auto& item : items) {
        if (item.deleted) {
            items_.erase(item.id);
            hint = items_.end();
            continue;
        }
        const auto id = item.id;
        children.push_back(id);
        hint = std::next(items_.insert_or_assign(hint, id, std::move(item)));
    }
    if (last) changedLocked();
    else pagesHeldBack_ = true;
}

std::optional<DriveItem> DriveCache::item(std::int64_t id) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto found = items_.find(id);
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::vector<std::int64_t>> DriveCache::listing(std::int64_t folder) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto found = listings_.find(folder);
    if (found == listings_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::int64_t> DriveCache::listedFolders() {
    std::lock_guard lock(mutex_);
    loadLocked();
    std::vector<std::int64_t> folders;
    folders.reserve(listings_.size());
    for (const auto& entry : listings_) folders.push_back(entry.first);
    return folders;
}

void DriveCache::setItem(std::optional<DriveItem> item, std::int64_t id) {
    std::lock_guard lock(mutex_);
    if (item) items_.insert_or_assign(id, std::move(*item));
    else items_.erase(id);
}

void DriveCache::removeItem(std::int64_t id) {
    std::lock_guard lock(mutex_);
    loadLocked();
    items_.erase(id);
    changedLocked();
}

void DriveCache::reset() {
    std::lock_guard lock(mutex_);
    items_.clear();
    listings_.clear();
    loaded_ = true;
    changedLocked();
}

std::string DriveCache::readCursor() {
    std::lock_guard lock(mutex_);
    return settings_->string(changesCursorKey).value_or("0");
}

void DriveCache::writeCursor(const std::string& cursor) {
    // A process that ends before the files are written asks the feed for those changes again.
    flush();
    std::lock_guard lock(mutex_);
    try {
        settings_->set(changesCursorKey, cursor);
    } catch (const std::exception&) {
        // The value stays in memory; the next write tries the file again.
    }
}

std::int64_t DriveCache::readFolderCounter() {
    std::lock_guard lock(mutex_);
    return settings_->integer(folderChangeCounterKey).value_or(0);
}

void DriveCache::writeFolderCounter(std::int64_t counter) {
    std::lock_guard lock(mutex_);
    try {
        settings_->set(folderChangeCounterKey, counter);
    } catch (const std::exception&) {}
}

}  // namespace vennacor
