#pragma once
// The Drive's answers read from a parsed JSON document, whichever library
// parsed it: the rules of a listing page, a change page and an item are
// written once here, over a small view of the library's tree (see
// platform::json::NlohmannTree for the steps a Tree offers). The item's own
// fields come from DriveItemFields.
//
// Of a key given twice in an object the last one counts, as in a document
// that keeps one value per key.
//
// Pure functions: any thread. They throw platform::json::DecodingError.

#include "Platform/Json/JsonReader.h"
#include "Platform/Json/JsonScalar.h"
#include "Vennacor/DriveChangesResponse.h"
#include "Vennacor/DriveItem.h"
#include "Vennacor/DriveItemFields.h"
#include "Vennacor/DriveListResponse.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vennacor {

template <class Tree>
class DriveDocument {
public:
    using Node = typename Tree::Node;

    static DriveItem item(const Node& node) {
        requireObject(node, "Drive item");
        DriveItemFields::Values values{};
        Tree::forEachMember(node, [&](std::string_view key, const Node& value) {
            if (const auto index = DriveItemFields::indexOf(key)) values[*index] = Tree::scalar(value);
        });
        return DriveItemFields::decode(values);
    }

    // A JSON array of items; `required` refuses an absent one, else it reads as no items.
    static std::vector<DriveItem> items(const std::optional<Node>& node, bool required) {
        if (scalar(node).isNull()) {
            if (required) throw platform::json::DecodingError("missing key \"items\"");
            return {};
        }
        if (!Tree::isArray(*node)) throw platform::json::DecodingError("\"items\": expected a JSON array");
        std::vector<DriveItem> decoded;
        decoded.reserve(Tree::size(*node));
        Tree::forEachElement(*node, [&](const Node& element) { decoded.push_back(item(element)); });
        return decoded;
    }

    // A document that is a JSON array of items (the cache's item file).
    static std::vector<DriveItem> itemArray(const Node& node) {
        if (!Tree::isArray(node)) throw platform::json::DecodingError("expected a JSON array of Drive items");
        return items(node, true);
    }

    static DriveListResponse listPage(const Node& node) {
        requireObject(node, "listing page");
        const auto [items, hasMore, after] = lastMembers<3>(node, {"items", "has_more", "after"});
        DriveListResponse page;
        page.items = DriveDocument::items(items, true);
        page.hasMore = scalar(hasMore).optionalBool("has_more").value_or(false);
        page.after = scalar(after).optionalInteger("after");
        return page;
    }

    static DriveChangesResponse changesPage(const Node& node) {
        requireObject(node, "changes page");
        const auto [items, cursor, hasMore, reset] = lastMembers<4>(node, {"items", "cursor", "has_more", "reset"});
        DriveChangesResponse page;
        page.items = DriveDocument::items(items, false);
        const auto cursorText = scalar(cursor).optionalText("cursor");
        if (!cursorText) throw platform::json::DecodingError("missing key \"cursor\"");
        page.cursor = *cursorText;
        page.hasMore = scalar(hasMore).optionalBool("has_more").value_or(false);
        page.reset = scalar(reset).optionalBool("reset").value_or(false);
        return page;
    }

private:
    static void requireObject(const Node& node, std::string_view what) {
        if (!Tree::isObject(node)) throw platform::json::DecodingError(std::string(what) + ": expected a JSON object");
    }

    static platform::json::JsonScalar scalar(const std::optional<Node>& node) {
        return node ? Tree::scalar(*node) : platform::json::JsonScalar{};
    }

    // The value of each key in an object, the last one of a key given twice.
    template <std::size_t count>
    static std::array<std::optional<Node>, count> lastMembers(const Node& object,
                                                              const std::array<std::string_view, count>& keys) {
        std::array<std::optional<Node>, count> values;
        Tree::forEachMember(object, [&](std::string_view key, const Node& value) {
            for (std::size_t index = 0; index < count; ++index)
                if (keys[index] == key) values[index] = value;
        });
        return values;
    }
};

}  // namespace vennacor
