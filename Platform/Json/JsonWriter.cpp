#include "Platform/Json/JsonWriter.h"

#include "Platform/Encoding/UTF8.h"
#include "Platform/Json/JsonReader.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace platform::json {

namespace {

// True when dump() writes the text as it is, between quotes: well-formed UTF-8 with no
// control character, quote or backslash to escape.
bool writtenAsItIs(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == '"' || byte == '\\') return false;
            ++position;
            continue;
        }
        const auto length = utf8::sequenceLength(text, position);
        if (length == 0) return false;
        position += length;
    }
    return true;
}

}  // namespace

void appendString(std::string& text, std::string_view value) {
    if (!writtenAsItIs(value)) {
        // Escapes and replacements are rare: the library writes them its own way.
        text += dump(Json(std::string(value)));
        return;
    }
    text += '"';
    text += value;
    text += '"';
}

void appendInteger(std::string& text, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
}

void appendDouble(std::string& text, double value) {
    if (!std::isfinite(value)) {
        text += "null";
        return;
    }
    // The library's own shortest form, as its serializer writes a double.
    char digits[64];
    const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, static_cast<std::size_t>(end - digits));
}

void appendBool(std::string& text, bool value) { text += value ? "true" : "false"; }

}  // namespace platform::json
