#pragma once
// The Drive's used and total bytes, from the account's answer ("/me", its
// "drive" object), read leniently: each 0 when absent or not a number, both 0
// without a "drive" object. A plain value: any thread.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace vennacor {

struct DriveSpaceUsage {
    std::int64_t used = 0;
    std::int64_t limit = 0;

    bool operator==(const DriveSpaceUsage&) const = default;

    // Throws platform::json::DecodingError when the answer is not a JSON object.
    static DriveSpaceUsage decode(const nlohmann::json& account);
};

}  // namespace vennacor
