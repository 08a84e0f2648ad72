#pragma once
// One HTTP header line, and the lookup by name that HTTP defines: without
// regard to case. Plain values and functions: any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// The first header of that name, compared without regard to case; null when none.
const Header* findHeader(const std::vector<Header>& headers, std::string_view name);

// A "Retry-After" value as a number of seconds: one whole number text (sign,
// fraction and exponent allowed), else nullopt.
std::optional<double> parseRetryAfter(std::string_view text);

}  // namespace platform::http
