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

// An identifier as a log line shows it: the containers in words (their identifiers mean nothing to a reader),
// any other as "item " and its text.
inline std::string describedIdentifier(const ItemIdentifier& identifier) {
    if (identifier == rootContainerItemIdentifier) return "the root folder";
    if (identifier == workingSetContainerItemIdentifier) return "the working set";
    if (identifier == trashContainerItemIdentifier) return "the trash";
    return "item " + identifier;
}

}  // namespace platform::fileprovider
