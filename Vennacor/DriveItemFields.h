#pragma once
// The fields of a Drive item, one row each: its JSON key, whether an item
// needs it, how a value of the service's answers (or of the cache's record) is
// read into the item, and how the cache's record writes it. Every decoder (a
// parsed document, a page read straight from its text) and the cache's encoder
// go through this table: a new field is its member in DriveItem and one row here.
// Constant data and pure functions: any thread.

#include "Platform/Json/JsonScalar.h"
#include "Platform/Json/JsonWriter.h"
#include "Vennacor/DriveItem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vennacor {

struct DriveItemField {
    using JsonScalar = platform::json::JsonScalar;

    std::string_view key;
    bool required;  // absent (missing or null) fails the item; else the field keeps its default
    // Reads a value that is not null; throws platform::json::DecodingError on a wrong JSON type.
    void (*read)(DriveItem& item, const JsonScalar& value);
    // Appends `,"key":` and the value as the library's dump() writes it, or nothing to leave the key out.
    void (*write)(const DriveItem& item, std::string& text);
};

namespace itemfield {

using JsonScalar = DriveItemField::JsonScalar;

// A key as a template argument, so that each row's writer has its `,"key":` as one constant.
template <std::size_t size>  // the literal's, its NUL included
struct Key {
    char written[size + 3]{};  // ,"key": (the NUL's place and three more)
    constexpr Key(const char (&key)[size]) {
        written[0] = ',';
        written[1] = '"';
        for (std::size_t index = 0; index + 1 < size; ++index) written[index + 2] = key[index];
        written[size + 1] = '"';
        written[size + 2] = ':';
    }
    constexpr std::string_view name() const { return {written + 2, size - 1}; }
    constexpr std::string_view prefix() const { return {written, size + 3}; }
};

// A member read by one of JsonScalar's strict reads and written by one of JsonWriter's.
template <Key key, auto member, auto read, auto append>
constexpr DriveItemField plain(bool required) {
    return {key.name(), required,
            [](DriveItem& item, const JsonScalar& value) { item.*member = *(value.*read)(key.name()); },
            [](const DriveItem& item, std::string& text) {
                text += key.prefix();
                append(text, item.*member);
            }};
}

template <Key key, std::int64_t DriveItem::*member>
constexpr DriveItemField integer(bool required = false) {
    return plain<key, member, &JsonScalar::optionalInteger, &platform::json::appendInteger>(required);
}

template <Key key, std::string DriveItem::*member>
constexpr DriveItemField text(bool required = false) {
    return plain<key, member, &JsonScalar::optionalText, &platform::json::appendString>(required);
}

template <Key key, bool DriveItem::*member>
constexpr DriveItemField boolean() {
    return plain<key, member, &JsonScalar::optionalBool, &platform::json::appendBool>(false);
}

// The flexible date rule: no value is of a wrong type. Written as seconds, or left out.
template <Key key, std::optional<DriveDate> DriveItem::*member>
constexpr DriveItemField date() {
    return {key.name(), false,
            [](DriveItem& item, const JsonScalar& value) { item.*member = FlexibleDate::read(value).date; },
            [](const DriveItem& item, std::string& text) {
                if (!(item.*member)) return;
                text += key.prefix();
                platform::json::appendDouble(text, (item.*member)->time_since_epoch().count());
            }};
}

// A text: exactly "folder" is a folder, any other a file.
template <Key key>
constexpr DriveItemField folderType() {
    return {
        key.name(), false,
        [](DriveItem& item, const JsonScalar& value) { item.isFolder = *value.optionalText(key.name()) == "folder"; },
        [](const DriveItem& item, std::string& text) {
            text += key.prefix();
            text += item.isFolder ? "\"folder\"" : "\"file\"";
        }};
}

// Where indexOf() looks a key up: one slot per key of the table.
constexpr std::size_t slots = 64;
constexpr std::size_t slotOf(std::string_view key) {
    return (key.size() * 31 + static_cast<unsigned char>(key.front()) * 7 + static_cast<unsigned char>(key.back())) %
           slots;
}

}  // namespace itemfield

class DriveItemFields {
public:
    // In the order the keys are read and the record writes them.
    // clang-format off
    static constexpr std::array all{
        itemfield::integer<"id", &DriveItem::id>(true),
        itemfield::folderType<"type">(),
        itemfield::text<"name", &DriveItem::name>(true),
        itemfield::integer<"parent", &DriveItem::parent>(),
        itemfield::integer<"size", &DriveItem::size>(),
        itemfield::date<"created", &DriveItem::created>(),
        itemfield::date<"modified", &DriveItem::modified>(),
        itemfield::text<"rev", &DriveItem::rev>(),
        itemfield::boolean<"locked", &DriveItem::locked>(),
        itemfield::boolean<"deleted", &DriveItem::deleted>(),
    };
    // clang-format on

    // One value per field, in the table's order: null for a key the object does not hold.
    using Values = std::array<platform::json::JsonScalar, all.size()>;

    // The field of that key, found by one probe: every object of a listing asks for each of its keys.
    static constexpr std::optional<std::size_t> indexOf(std::string_view key) {
        if (key.empty()) return std::nullopt;
        const auto index = bySlot[itemfield::slotOf(key)];
        if (index < 0 || all[static_cast<std::size_t>(index)].key != key) return std::nullopt;
        return static_cast<std::size_t>(index);
    }

    // Throws platform::json::DecodingError on an absent required field or a wrong JSON type.
    static DriveItem decode(const Values& values);

private:
    // A key whose slot is taken stops the build here: change itemfield::slotOf() until every key has its own.
    static constexpr std::array<signed char, itemfield::slots> bySlot = [] {
        std::array<signed char, itemfield::slots> table{};
        table.fill(-1);
        for (std::size_t index = 0; index < all.size(); ++index) {
            auto& slot = table[itemfield::slotOf(all[index].key)];
            if (slot >= 0) throw "two keys of DriveItemFields::all share a slot";
            slot = static_cast<signed char>(index);
        }
        return table;
    }();
};

}  // namespace vennacor
