#pragma once
// The lenient date rule of the Drive's answers: a number of seconds (or of
// milliseconds when above 10^10) since 1970, or an RFC 3339 text with or
// without fractional seconds. Anything else is no date, never an error.
// Pure functions: any thread.

#include "Platform/Json/JsonScalar.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace vennacor {

// Seconds since 1970-01-01 00:00:00 UTC as a floating-point count, so that a
// date written to the cache as seconds reads back equal.
using DriveDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

struct FlexibleDate {
    std::optional<DriveDate> date;
    bool operator==(const FlexibleDate&) const = default;

    // Reads one JSON value.
    static FlexibleDate read(const platform::json::JsonScalar& value);
    // A JSON number: seconds, or milliseconds when above 10^10.
    static DriveDate fromNumber(double number);
    // Internet date-time ("2024-05-01T10:00:00.250+02:00"); nullopt when it does not parse.
    static std::optional<DriveDate> parseInternetDateTime(std::string_view text);
};

}  // namespace vennacor
