#pragma once
// What a storage answer's head says about the object: the range it carries
// and the validator that may prove, in a later "If-Range", that bytes already
// received belong to the same object. Plain values and functions: any thread.

#include "Platform/Http/Header.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vennacor {

// "bytes FIRST-LAST/TOTAL", TOTAL being "*" when the host does not say.
struct DriveContentRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // past the last byte
    std::optional<std::uint64_t> total;
};

std::optional<DriveContentRange> parseContentRange(const std::optional<std::string>& header);

// A strong entity tag; else a Last-Modified date at least a minute before the
// answer's Date (a more recent one may be shared by two versions stored within
// the same second); else empty: nothing proves kept bytes to this host.
std::string strongValidator(const std::vector<platform::http::Header>& headers);

// The answer's Content-Length, when it gives a decimal one.
std::optional<std::uint64_t> contentLength(const std::vector<platform::http::Header>& headers);

}  // namespace vennacor
