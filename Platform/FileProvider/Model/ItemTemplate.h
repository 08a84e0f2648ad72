#pragma once
// An item made of plain values: what a host passes as the template of a new
// item or as the new state of a modified one. Immutable once handed over.

#include "Platform/FileProvider/Model/Item.h"

#include <memory>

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

    // A new item of `parent`, as createItem takes it.
    static std::shared_ptr<ItemTemplate> newChild(ItemIdentifier parent, std::string name, ContentType type) {
        auto made = std::make_shared<ItemTemplate>();
        made->parent = std::move(parent);
        made->name = std::move(name);
        made->type = std::move(type);
        return made;
    }

    // `item` as it stands (identifier, parent, name, type, version), for a change to it.
    static std::shared_ptr<ItemTemplate> copying(const Item& item) {
        auto made = std::make_shared<ItemTemplate>();
        made->identifier = item.itemIdentifier();
        made->parent = item.parentItemIdentifier();
        made->name = item.filename();
        made->type = item.contentType();
        made->version = item.itemVersion();
        return made;
    }
};

}  // namespace platform::fileprovider
