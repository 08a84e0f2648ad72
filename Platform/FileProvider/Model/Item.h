#pragma once
// What the system asks of an item. Implementations are immutable after
// creation, so the host may read them on any thread.

#include "Platform/FileProvider/Model/ContentType.h"
#include "Platform/FileProvider/Model/ItemCapabilities.h"
#include "Platform/FileProvider/Model/ItemIdentifier.h"
#include "Platform/FileProvider/Model/ItemVersion.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::fileprovider {

class Item {
public:
    using Date = std::chrono::system_clock::time_point;

    virtual ~Item() = default;

    virtual ItemIdentifier itemIdentifier() const = 0;
    virtual ItemIdentifier parentItemIdentifier() const = 0;
    virtual std::string filename() const = 0;
    // None when the item does not answer it (a template without a type).
    virtual std::optional<ContentType> contentType() const = 0;
    virtual ItemCapabilities capabilities() const = 0;
    virtual std::optional<std::int64_t> documentSize() const { return std::nullopt; }
    virtual std::optional<Date> creationDate() const { return std::nullopt; }
    virtual std::optional<Date> contentModificationDate() const { return std::nullopt; }
    virtual ItemVersion itemVersion() const = 0;
};

using ItemPointer = std::shared_ptr<const Item>;
using ItemList = std::vector<ItemPointer>;

}  // namespace platform::fileprovider
