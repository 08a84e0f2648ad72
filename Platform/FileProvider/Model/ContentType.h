#pragma once
// The type of an item's contents: a MIME type from the system's shared MIME
// database. Folders and symbolic links have their own types; every regular
// file type conforms to data. Plain value; any thread.

#include <string>
#include <string_view>

namespace platform::fileprovider {

struct ContentType {
    std::string identifier;  // a MIME type, e.g. "application/pdf"

    static ContentType folder();        // "inode/directory"
    static ContentType symbolicLink();  // "inode/symlink"
    static ContentType data();          // "application/octet-stream"

    // The type the system assigns to a file name's extension, conforming to
    // data; data itself when the system knows none.
    static ContentType forFilenameExtension(std::string_view extension);

    bool conformsTo(const ContentType& other) const;
    bool operator==(const ContentType&) const = default;
};

}  // namespace platform::fileprovider
