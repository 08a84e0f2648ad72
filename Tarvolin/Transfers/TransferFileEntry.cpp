#include "Tarvolin/Transfers/TransferFileEntry.h"

#include "Platform/Bookmarks/Bookmarks.h"
#include "Platform/Json/JsonReader.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>

namespace tarvolin {

namespace fs = std::filesystem;
namespace json = platform::json;

nlohmann::ordered_json TransferFileEntry::toJson() const {
    nlohmann::ordered_json object;
    object["id"] = id.text();
    object["rootBookmark"] = rootBookmark.toJson();
    object["pathWithinRoot"] = pathWithinRoot;
    if (relativeDirectory) object["relativeDirectory"] = *relativeDirectory;
    object["name"] = name;
    object["size"] = size;
    return object;
}

TransferFileEntry TransferFileEntry::fromJson(const nlohmann::json& value) {
    json::requireObject(value, "file entry");
    TransferFileEntry entry;
    auto id = Uuid::fromString(json::readString(value, "id"));
    if (!id) throw json::DecodingError("file entry: \"id\" is not a UUID");
    entry.id = *id;
    entry.rootBookmark = SecurityScopedBookmark::fromJson(json::readObject(value, "rootBookmark"));
    entry.pathWithinRoot = json::readString(value, "pathWithinRoot");
    entry.relativeDirectory = json::readOptionalString(value, "relativeDirectory");
    entry.name = json::readString(value, "name");
    entry.size = json::readInt(value, "size");
    if (entry.size < 0) throw json::DecodingError("file entry: negative \"size\"");
    if (!isSafePathWithinRoot(entry.pathWithinRoot))
        throw json::DecodingError("file entry: \"pathWithinRoot\" leaves its root");
    return entry;
}

bool TransferFileEntry::isSafePathWithinRoot(std::string_view path) {
    if (path.empty()) return true;
    if (path.find('\0') != std::string_view::npos) return false;
    while (true) {
        auto slash = path.find('/');
        auto segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

namespace {

// Absolute and normalised, without a trailing separator, so that the last
// component is the item's own name even for "Photos/" or ".".
fs::path normalisedAbsolute(const fs::path& item) {
    fs::path path = fs::absolute(item).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool isHidden(const fs::path& path) {
    auto name = path.filename().native();
    return !name.empty() && name.front() == '.';
}

// Security-scoped access held for the duration of one expansion.
class ScopedAccess {
public:
    explicit ScopedAccess(fs::path item)
        : item_(std::move(item)), started_(platform::bookmarks::startAccessingSecurityScopedResource(item_)) {}
    ~ScopedAccess() {
        if (started_) platform::bookmarks::stopAccessingSecurityScopedResource(item_);
    }
    ScopedAccess(const ScopedAccess&) = delete;
    ScopedAccess& operator=(const ScopedAccess&) = delete;

private:
    fs::path item_;
    bool started_;
};

}  // namespace

std::vector<TransferFileEntry> TransferFileEntry::entries(const fs::path& item) {
    auto path = normalisedAbsolute(item);
    ScopedAccess access(path);
    // One look at the item: its kind and size are those of the item bookmarked
    // (the chosen item itself is followed if it is a link).
    struct stat status {};
    auto bookmark = platform::bookmarks::createBookmark(path, &status);
    if (S_ISDIR(status.st_mode)) return entries(path, bookmark);
    // A pipe or a device has no size to send: it would go out as an empty file.
    if (!S_ISREG(status.st_mode))
        throw fs::filesystem_error("not a regular file", path, std::make_error_code(std::errc::invalid_argument));
    TransferFileEntry entry;
    entry.id = Uuid::random();
    entry.rootBookmark = SecurityScopedBookmark{std::move(bookmark)};
    entry.name = path.filename().string();
    entry.size = static_cast<std::int64_t>(status.st_size);
    return {entry};
}

std::vector<TransferFileEntry> TransferFileEntry::entries(const fs::path& folder, const std::string& rootBookmark) {
    auto root = normalisedAbsolute(folder);
    auto rootName = root.filename().string();
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error) return {};
    std::vector<TransferFileEntry> found;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) throw fs::filesystem_error("expansion", root, error);
        const auto& item = *walk;
        auto status = item.symlink_status();
        if (isHidden(item.path())) {
            if (fs::is_directory(status)) walk.disable_recursion_pending();
            continue;
        }
        // Only real files: links are not followed, folders are entered by the walk.
        if (!fs::is_regular_file(status)) continue;
        auto pathWithinRoot = item.path().lexically_relative(root);
        auto directory = pathWithinRoot.parent_path().generic_string();
        TransferFileEntry entry;
        entry.id = Uuid::random();
        entry.rootBookmark = SecurityScopedBookmark{rootBookmark};
        entry.pathWithinRoot = pathWithinRoot.generic_string();
        entry.relativeDirectory = directory.empty() ? rootName : rootName + "/" + directory;
        entry.name = item.path().filename().string();
        entry.size = static_cast<std::int64_t>(item.file_size());
        found.push_back(std::move(entry));
    }
    if (error) throw fs::filesystem_error("expansion", root, error);
    return found;
}

}  // namespace tarvolin
