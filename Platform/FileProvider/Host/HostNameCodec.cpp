#include "Platform/FileProvider/Host/HostNameCodec.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace platform::fileprovider {

namespace {

constexpr std::string_view quote = "\u201B";
constexpr std::string_view slashStandIn = "\uFF0F";
constexpr std::string_view nulStandIn = "\u2400";
constexpr std::string_view dotStandIn = "\uFF0E";
constexpr std::string_view emptyStandIn = "\u2205";
constexpr std::array<std::string_view, 5> quotable{quote, slashStandIn, nulStandIn, dotStandIn, emptyStandIn};

bool isMarkerByte(char c) {
    // The cast comes first because std::isalnum is undefined for negative values, which bytes
    // above 0x7F can be as char; the 0x80 bound keeps a locale from counting them as letters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) || c == '_' || c == '-');
}

// Length of the UTF-8 sequence starting at `text[index]`, 1 for a stray byte.
std::size_t sequenceLength(std::string_view text, std::size_t index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    // A sequence cut off by the end of the text counts byte by byte, so callers do not step or
    // slice past it.
    if (index + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[index + i]) & 0xC0) != 0x80) return 1;
    return length;
}

std::string foldedTag(std::string_view tag) {
    std::string folded;
    for (char c : tag)
        if (isMarkerByte(c)) folded += c;
    // A tag that lost characters gets a 16-digit hash instead: "a.b" would otherwise fold to "ab"
    // and share that tag's marker. Empty tags and those over 40 bytes go the same way.
    if (folded.size() != tag.size() || folded.empty() || folded.size() > 40) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string_view>{}(tag));
        folded = hex;
    }
    return folded;
}

}  // namespace

std::string HostNameCodec::encode(std::string_view serviceName) {
    if (serviceName.empty()) return std::string(emptyStandIn);
    if (serviceName == ".") return std::string(dotStandIn);
    if (serviceName == "..") return std::string(dotStandIn) + std::string(dotStandIn);
    std::string local;
    for (std::size_t index = 0; index < serviceName.size();) {
        const auto length = sequenceLength(serviceName, index);
        const auto piece = serviceName.substr(index, length);
        index += length;
        if (piece == "/") {
            local += slashStandIn;
        } else if (piece == std::string_view("\0", 1)) {
            local += nulStandIn;
        } else {
            // A piece equals at most one of these, so it gets one quote: a literal "／" in the
            // service name becomes "‛／" and is not read back as a slash.
            for (auto special : quotable)
                if (piece == special) local += quote;
            local += piece;
        }
    }
    return local;
}

std::string HostNameCodec::decode(std::string_view localName) {
    if (localName == emptyStandIn) return {};
    if (localName == dotStandIn) return ".";
    if (localName == std::string(dotStandIn) + std::string(dotStandIn)) return "..";
    std::string service;
    for (std::size_t index = 0; index < localName.size();) {
        const auto rest = localName.substr(index);
        // A quote that ends the name has nothing to act on and is copied as itself by the last
        // branch below.
        if (rest.starts_with(quote) && rest.size() > quote.size()) {
            const auto after = rest.substr(quote.size());
            if (isMarkerByte(after.front())) {  // a marker: skip it whole
                index += quote.size();
                while (index < localName.size() && isMarkerByte(localName[index])) ++index;
                continue;
            }
            const auto length = sequenceLength(after, 0);
            service += after.substr(0, length);  // the quoted character, literally
            index += quote.size() + length;
            continue;
        }
        if (rest.starts_with(slashStandIn)) {
            service += '/';
            index += slashStandIn.size();
        } else if (rest.starts_with(nulStandIn)) {
            service += '\0';
            index += nulStandIn.size();
        } else {
            const auto length = sequenceLength(localName, index);
            service += localName.substr(index, length);
            index += length;
        }
    }
    return service;
}

std::string HostNameCodec::marked(std::string_view encodedName, std::string_view tag) {
    const std::string marker = std::string(quote) + foldedTag(tag);
    // The extension stays last so the file keeps its type; a long one is not worth keeping.
    std::string_view base = encodedName;
    std::string_view extension;
    const auto dot = encodedName.rfind('.');
    // The length counts the dot, so ".jpeg" is 5; a leading dot, as in ".profile", starts no
    // extension.
    if (dot != std::string_view::npos && dot > 0 && encodedName.size() - dot <= 16) {
        base = encodedName.substr(0, dot);
        extension = encodedName.substr(dot);
    }
    // Cannot wrap below zero: a marker takes at most 3 + 40 bytes and an extension 16, which
    // leaves at least 196 of the 255.
    const auto room = maximumNameBytes - marker.size() - extension.size();
    std::size_t kept = 0;
    while (kept < base.size()) {
        const auto length = sequenceLength(base, kept);
        if (kept + length > room) break;
        kept += length;
    }
    auto shortened = base.substr(0, kept);
    if (shortened.ends_with(quote)) shortened.remove_suffix(quote.size());  // never split a quoted pair
    return std::string(shortened) + marker + std::string(extension);
}

bool HostNameCodec::isUsable(std::string_view localName) {
    return !localName.empty() && localName.size() <= maximumNameBytes && localName != "." && localName != ".." &&
           localName.find('/') == std::string_view::npos && localName.find('\0') == std::string_view::npos;
}

}  // namespace platform::fileprovider
