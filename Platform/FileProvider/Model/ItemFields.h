#pragma once
// The set of item fields that a modification changed, or that an extension
// leaves for later. Plain value.

#include <cstdint>

namespace platform::fileprovider {

struct ItemFields {
    std::uint32_t rawValue = 0;

    static constexpr std::uint32_t contents = 1u << 0;
    static constexpr std::uint32_t filename = 1u << 1;
    static constexpr std::uint32_t parentItemIdentifier = 1u << 2;
    static constexpr std::uint32_t lastUsedDate = 1u << 3;
    static constexpr std::uint32_t tagData = 1u << 4;
    static constexpr std::uint32_t favoriteRank = 1u << 5;
    static constexpr std::uint32_t creationDate = 1u << 6;
    static constexpr std::uint32_t contentModificationDate = 1u << 7;
    static constexpr std::uint32_t fileSystemFlags = 1u << 8;
    static constexpr std::uint32_t extendedAttributes = 1u << 9;
    static constexpr std::uint32_t typeAndCreator = 1u << 10;

    bool contains(std::uint32_t field) const { return (rawValue & field) == field; }
    bool empty() const { return rawValue == 0; }
    bool operator==(const ItemFields&) const = default;
};

}  // namespace platform::fileprovider
