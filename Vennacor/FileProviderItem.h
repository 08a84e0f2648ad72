#pragma once
// One Drive item as the system sees it: identifier, parent, name, type,
// capabilities, size, dates and versions, all computed from the wrapped
// DriveItem. Immutable: any thread.

#include "Platform/FileProvider/Model/Item.h"
#include "Vennacor/DriveItem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vennacor {

class FileProviderItem final : public platform::fileprovider::Item {
public:
    FileProviderItem(DriveItem item, bool movedToTrash, std::optional<std::int64_t> parentOverride);

    const DriveItem& item() const { return item_; }
    bool movedToTrash() const { return movedToTrash_; }
    std::optional<std::int64_t> parentOverride() const { return parentOverride_; }

    // The identifier of a Drive id: the root container for 0, else its decimal text.
    static platform::fileprovider::ItemIdentifier identifier(std::int64_t id);
    // The extension of the last dot-separated piece of a name ("" when none),
    // and the name without it.
    static std::string pathExtension(std::string_view name);
    static std::string deletingPathExtension(std::string_view name);

    platform::fileprovider::ItemIdentifier itemIdentifier() const override;
    platform::fileprovider::ItemIdentifier parentItemIdentifier() const override;
    std::string filename() const override;
    std::optional<platform::fileprovider::ContentType> contentType() const override;
    platform::fileprovider::ItemCapabilities capabilities() const override;
    std::optional<std::int64_t> documentSize() const override;
    std::optional<Date> creationDate() const override;
    std::optional<Date> contentModificationDate() const override;
    platform::fileprovider::ItemVersion itemVersion() const override;

private:
    DriveItem item_;
    bool movedToTrash_;
    std::optional<std::int64_t> parentOverride_;
};

}  // namespace vennacor
