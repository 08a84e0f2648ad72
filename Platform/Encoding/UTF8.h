#pragma once
// The UTF-8 check that text from outside (keyring items, service bytes) must
// pass before it is used as text. Plain functions: any thread.

#include <cstddef>
#include <string_view>

namespace platform::utf8 {

// Strict: no overlong forms, no surrogates, nothing beyond U+10FFFF, no cut sequence.
bool isValid(std::string_view text);

// The length of the well-formed sequence that starts at `position` (1 to 4),
// by the same strict rule; 0 when none starts there.
std::size_t sequenceLength(std::string_view text, std::size_t position);

}  // namespace platform::utf8
