#pragma once
// A named pasteboard shared between the user's processes, standing in for the
// system's named pasteboards: one file per name and data type (mode 0600) in
// a private folder (mode 0700) its users agree on, under the runtime folder
// (files::runtimeDir). A writer replaces a type's data atomically; a reader
// takes it with consume(), which renames the file away before reading it, so
// of two readers at most one gets it. Links,
// files that are not regular, data above the size limit and unreadable files
// give nothing and are removed. Stateless over its folder: any thread and any
// process; calls block on the file system only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pasteboard {

class NamedPasteboard {
public:
    // The largest record a reader takes (1 MiB).
    static constexpr std::size_t defaultSizeLimit = std::size_t{1} << 20;

    // `folder` holds the files of every named pasteboard.
    NamedPasteboard(std::filesystem::path folder, std::string name, std::size_t sizeLimit = defaultSizeLimit);

    const std::string& name() const { return name_; }
    // The file that holds `type`'s data.
    std::filesystem::path fileFor(std::string_view type) const;

    // Writer: replaces the data of `type`. Throws std::system_error, or
    // std::invalid_argument for a type that cannot name a file.
    void setData(std::string_view type, std::string_view data);
    // Whether data of `type` waits, without taking it.
    bool hasData(std::string_view type) const;
    // Reader: takes the data of `type`. When some was there, the whole
    // pasteboard (every type of this name) is cleared at once, before the
    // caller looks at the data. nullopt when there was none, or when what was
    // there was a link, not a regular file, too large or unreadable.
    std::optional<std::string> consume(std::string_view type);
    // Removes every type of this name.
    void clearContents();

private:
    bool folderIsPrivate() const;

    std::filesystem::path folder_;
    std::string name_;
    std::size_t sizeLimit_;
};

}  // namespace platform::pasteboard
