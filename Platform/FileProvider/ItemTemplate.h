#pragma once
// An item made of plain values: what a host passes as the template of a new
// item or as the new state of a modified one. Immutable once handed over.

#include "Platform/FileProvider/Item.h"

namespace platform::fileprovider {

struct ItemTemplate final : Item {
    ItemIdentifier identifier;
    ItemIdentifier parent{rootContainerItemIdentifier};
    std::string name;
    std::optional<ContentType> type;  // none: the template does not answer it
    ItemCapabilities itemCapabilities{};
    std::optional<std::int64_t> size;
    ItemVersion version;

    ItemIdentifier itemIdentifier() const override { return identifier; }
    ItemIdentifier parentItemIdentifier() const override { return parent; }
    std::string filename() const override { return name; }
    std::optional<ContentType> contentType() const override { return type; }
    ItemCapabilities capabilities() const override { return itemCapabilities; }
    std::optional<std::int64_t> documentSize() const override { return size; }
    ItemVersion itemVersion() const override { return version; }
};

} // namespace platform::fileprovider
