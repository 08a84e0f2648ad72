#pragma once
// Byte strings of the File Provider layer (versions, pages, sync anchors) and
// the UTF-8 conversions the extension makes on them. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileprovider {

using Data = std::vector<std::uint8_t>;

inline Data dataFromText(std::string_view text) { return Data(text.begin(), text.end()); }

// The bytes as text, or nullopt when they are not valid UTF-8.
std::optional<std::string> textFromData(const Data& data);

}  // namespace platform::fileprovider
