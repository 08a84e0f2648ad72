#include "Platform/Json/JsonWriter.h"

#include "Platform/Json/JsonReader.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace platform::json {

namespace {

// The length of the well-formed UTF-8 sequence starting at `position`, 0 when it is not one.
std::size_t sequenceLength(std::string_view text, std::size_t position) {
    const auto byte = [&](std::size_t index) {
        return position + index < text.size() ? static_cast<unsigned char>(text[position + index]) : 0u;
    };
    const auto continuation = [&](std::size_t index, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned value = byte(index);
        return value >= low && value <= high;
    };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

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
        const auto length = sequenceLength(text, position);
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
