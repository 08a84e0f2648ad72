/*
 * Keeps a fake Drive on disk between runs, as one JSON tree of its items plus a file of bytes,
 * named by id, for each live file. Loading reads the tree, collects the bytes it calls for and
 * hands both to the Drive; saving takes a snapshot and writes it back. Both run under one mutex
 * and share the set of ids whose bytes are already on disk, so a save writes only the new ones.
 * Failures end in a message on stderr, and a damaged folder is moved aside.
 */
#include "tools/LocalDriveStore.h"

#include "Platform/Files/Files.h"
#include "Platform/Json/JsonReader.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using Json = nlohmann::json;
using testsupport::FakeDriveItem;
using testsupport::FakeDriveRoutes;
namespace json = platform::json;
namespace fs = std::filesystem;

// A tree with any other number is refused by keptFrom(), and load() then sets the whole folder
// aside. Raising it therefore gives up the Drives already kept.
constexpr std::int64_t treeFormat = 1;

// Dates are kept in milliseconds, the finest the Drive's routes write them.
std::int64_t milliseconds(std::chrono::system_clock::time_point date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

std::chrono::system_clock::time_point date(std::int64_t milliseconds) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

Json itemJSON(const FakeDriveItem& item) {
    return {{"id", item.id},
            {"folder", item.isFolder},
            {"name", item.name},
            {"parent", item.parent},
            {"size", item.size},
            {"rev", item.rev},
            {"locked", item.locked},
            {"deleted", item.deleted},
            {"created", milliseconds(item.created)},
            {"modified", milliseconds(item.modified)}};
}

FakeDriveItem itemFrom(const Json& object) {
    json::requireObject(object, "item");
    FakeDriveItem item;
    item.id = json::readInt(object, "id");
    item.isFolder = json::readBool(object, "folder");
    item.name = json::readString(object, "name");
    item.parent = json::readInt(object, "parent");
    item.size = json::readInt(object, "size");
    item.rev = json::readString(object, "rev");
    item.locked = json::readBool(object, "locked");
    item.deleted = json::readBool(object, "deleted");
    item.created = date(json::readInt(object, "created"));
    item.modified = date(json::readInt(object, "modified"));
    // One bad item refuses the whole tree: the exception leaves keptFrom() and is caught in
    // load().
    if (item.name.empty() || item.size < 0) throw std::invalid_argument("item " + std::to_string(item.id));
    return item;
}

std::string treeText(const FakeDriveRoutes::Kept& kept) {
    Json items = Json::array();
    for (const auto& item : kept.items) items.push_back(itemJSON(item));
    Json tree = {{"format", treeFormat}, {"next_id", kept.nextID}, {"changes", kept.changes}, {"items", items}};
    return json::dump(tree) + "\n";
}

FakeDriveRoutes::Kept keptFrom(const std::string& text) {
    const Json tree = json::parse(text);
    json::requireObject(tree, "tree");
    if (json::readInt(tree, "format") != treeFormat) throw std::invalid_argument("unknown format");
    FakeDriveRoutes::Kept kept;
    kept.nextID = json::readInt(tree, "next_id");
    for (const auto& change : json::readArray(tree, "changes")) kept.changes.push_back(json::asInt(change, "change"));
    for (const auto& item : json::readArray(tree, "items")) kept.items.push_back(itemFrom(item));
    return kept;
}

bool isLiveFile(const FakeDriveItem& item) { return !item.isFolder && !item.deleted; }

// Accepts a name only if it is a number to its last character: "42" gives 42, while "42.tmp" stops
// at the dot and gives nothing, as does an empty name or a number too large for 64 bits.
std::optional<std::int64_t> idNamed(const std::string& name) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return id;
}

}  // namespace

LocalDriveStore::LocalDriveStore(fs::path folder) : folder_(std::move(folder)) {}

bool LocalDriveStore::load(FakeDriveRoutes& drive) {
    std::lock_guard lock(mutex_);
    try {
        const auto tree = platform::files::readFile(treeFile());
        if (!tree) {
            std::fprintf(stderr, "tarvolin-local-service: no Drive kept in %s yet: starting from the welcome Drive\n",
                         folder_.c_str());
            return false;
        }
        const auto kept = keptFrom(*tree);
        // Everything is gathered before the Drive is touched, so a file without its bytes throws
        // while `drive` is still as it was. The ids enter written_ only after restore() has
        // returned.
        std::map<std::int64_t, std::string> contents;
        for (const auto& item : kept.items) {
            if (!isLiveFile(item)) continue;
            auto bytes = platform::files::readFile(contentsFolder() / std::to_string(item.id));
            if (!bytes) throw std::invalid_argument("no contents for the file " + std::to_string(item.id));
            contents[item.id] = std::move(*bytes);
        }
        drive.restore(kept, contents);
        for (const auto& [id, bytes] : contents) written_.insert(id);
        return true;
    } catch (const std::exception& error) {
        setAside(error.what());
        return false;
    }
}

void LocalDriveStore::setAside(const std::string& reason) {
    const auto damaged = fs::path(folder_.string() + ".damaged");
    std::error_code failure;
    // An earlier damaged copy goes first, because a directory cannot be renamed onto one that is
    // not empty. The rename sets `failure` anew, so the message depends on its result alone.
    fs::remove_all(damaged, failure);
    fs::rename(folder_, damaged, failure);
    const std::string where = failure ? std::string() : " (set aside in " + damaged.string() + ")";
    std::fprintf(stderr,
                 "tarvolin-local-service: the Drive kept in %s is damaged%s: %s; starting from the welcome Drive\n",
                 folder_.c_str(), where.c_str(), reason.c_str());
}

void LocalDriveStore::save(const FakeDriveRoutes& drive) {
    std::lock_guard lock(mutex_);
    try {
        const auto kept = drive.kept();
        platform::files::ensurePrivateDirectory(contentsFolder());
        // The contents first: a tree on disk never names a file whose bytes are not there.
        std::set<std::int64_t> live;
        for (const auto& item : kept.items) {
            if (!isLiveFile(item)) continue;
            live.insert(item.id);
            // Bytes are written once per id: an id in written_ is skipped, even when its item was
            // renamed or moved, which changes only the tree.
            if (written_.contains(item.id)) continue;
            const auto bytes = drive.content(item.id);
            if (!bytes) throw std::runtime_error("no contents for the file " + std::to_string(item.id));
            platform::files::writeAtomically(contentsFolder() / std::to_string(item.id), *bytes);
            written_.insert(item.id);
        }
        platform::files::writeAtomically(treeFile(), treeText(kept));
        // Cleaning comes after the new tree is in place, as the old one may still name the files
        // removed here. Entries whose name is not an id go too. Dropping the id from written_
        // makes a later save write the bytes again if the file comes back to life.
        for (const auto& entry : fs::directory_iterator(contentsFolder())) {
            const auto id = idNamed(entry.path().filename().string());
            if (id && live.contains(*id)) continue;
            fs::remove(entry.path());
            if (id) written_.erase(*id);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvolin-local-service: keeping the Drive in %s failed: %s\n", folder_.c_str(),
                     error.what());
    }
}
