#pragma once
// What the system may do with an item, as the platform's flag values. Plain value.

#include <cstdint>

namespace platform::fileprovider {

struct ItemCapabilities {
    std::uint32_t rawValue = 0;

    static constexpr std::uint32_t allowsReading = 1;  // for a folder: listing
    static constexpr std::uint32_t allowsWriting = 2;  // for a folder: adding items
    static constexpr std::uint32_t allowsReparenting = 4;
    static constexpr std::uint32_t allowsRenaming = 8;
    static constexpr std::uint32_t allowsTrashing = 16;
    static constexpr std::uint32_t allowsDeleting = 32;

    bool contains(std::uint32_t flags) const { return (rawValue & flags) == flags; }
    bool operator==(const ItemCapabilities&) const = default;
};

}  // namespace platform::fileprovider
