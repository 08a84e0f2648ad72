#pragma once
// Item identifiers: text chosen by the extension, plus three fixed containers
// of the system. No container identifier reads as a number.

#include <string>
#include <string_view>

namespace platform::fileprovider {

using ItemIdentifier = std::string;

inline constexpr std::string_view rootContainerItemIdentifier = "NSFileProviderRootContainerItemIdentifier";
inline constexpr std::string_view workingSetContainerItemIdentifier = "NSFileProviderWorkingSetContainerItemIdentifier";
inline constexpr std::string_view trashContainerItemIdentifier = "NSFileProviderTrashContainerItemIdentifier";

}  // namespace platform::fileprovider
