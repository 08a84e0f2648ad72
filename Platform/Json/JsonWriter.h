#pragma once
// Writes JSON values straight onto a text, byte for byte as dump() writes the
// same values (compact, UTF-8 kept, bad UTF-8 replaced by U+FFFD), for records
// written by the thousand where building a document first would cost more than
// the writing.
// Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

void appendString(std::string& text, std::string_view value);
void appendInteger(std::string& text, std::int64_t value);
// A number that is not finite is written as null, as dump() does.
void appendDouble(std::string& text, double value);
void appendBool(std::string& text, bool value);

}  // namespace platform::json
