#pragma once
// The date of an HTTP header in the form every sender must write it
// (IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"). Plain functions: any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::http {

// Seconds since 1970-01-01 00:00:00 UTC; none for any other text, the
// obsolete forms included (a caller then knows nothing of that date).
std::optional<std::int64_t> parseHTTPDate(std::string_view text);

}  // namespace platform::http
