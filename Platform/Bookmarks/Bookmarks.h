#pragma once
// Security-scoped bookmarks on Linux: opaque, versioned bytes that name a file
// or folder by its absolute path and by its identity (device and inode). There
// is no sandbox here, so access start and stop do nothing; the identity check
// keeps a bookmark from silently reaching a different file at the same path.
// Free functions, any thread.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::bookmarks {

// A bookmark that cannot be made or no longer resolves. what() is a French
// text fit to show the user.
class BookmarkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The decoded content of a bookmark.
struct BookmarkTarget {
    std::filesystem::path path;  // absolute, normalised
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const BookmarkTarget&) const = default;
};

// Makes a bookmark of an existing item; a relative path is taken from the
// current folder. Throws BookmarkError when the item cannot be examined. When
// `examined` is given, it receives the item's status (links followed) as the
// bookmark records it.
std::string createBookmark(const std::filesystem::path& item, struct stat* examined = nullptr);

// Reads the bytes without touching the file system. Throws BookmarkError when
// they are not a bookmark of a known version.
BookmarkTarget decodeBookmark(std::string_view data);

// The item's path, after checking that the path still names the same item.
// Throws BookmarkError when the path is gone or names another item.
std::filesystem::path resolveBookmark(std::string_view data);

// The item's path while something exists there; `isStale` tells whether it is
// another item now than the one bookmarked. Throws BookmarkError when the path is gone.
std::filesystem::path resolveBookmark(std::string_view data, bool& isStale);

// Opens the bookmarked item with open(2) flags (O_CLOEXEC is added) and checks
// the opened item's identity, so the check and the use cannot race. Returns
// the descriptor, owned by the caller; `opened`, when given, receives the
// opened item's status. Throws BookmarkError.
int openBookmarkedItem(std::string_view data, int flags, struct stat* opened = nullptr);

// Kept for the shape of the callers; access is never restricted here.
bool startAccessingSecurityScopedResource(const std::filesystem::path& item);
void stopAccessingSecurityScopedResource(const std::filesystem::path& item);

}  // namespace platform::bookmarks
