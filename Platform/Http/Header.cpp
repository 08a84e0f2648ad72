#include "Platform/Http/Header.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::http {

namespace {

bool sameLetters(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

const Header* findHeader(const std::vector<Header>& headers, std::string_view name) {
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const Header& header) {
        return std::equal(name.begin(), name.end(), header.name.begin(), header.name.end(), sameLetters);
    });
    return found == headers.end() ? nullptr : &*found;
}

}  // namespace platform::http

namespace platform::http {

std::optional<double> parseRetryAfter(std::string_view text) {
    // from_chars ignores the locale (a French one would want a decimal comma)
    // but takes no "+": skip it, and refuse what would then start a second sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return seconds;
}

}  // namespace platform::http
