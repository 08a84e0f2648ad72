#pragma once
// One file or folder of the Drive as the service describes it. Decoded from the
// Drive API's answers and written to the item cache. A plain value: any thread.

#include "Vennacor/FlexibleDate.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vennacor {

struct DriveItem {
    std::int64_t id = 0;  // 0 is the Drive's root folder
    bool isFolder = false;
    std::string name;
    std::int64_t parent = 0;
    std::int64_t size = 0;
    std::optional<DriveDate> created;
    std::optional<DriveDate> modified;
    std::string rev;
    bool locked = false;   // a protected folder
    bool deleted = false;  // a tombstone

    bool operator==(const DriveItem&) const = default;

    // The fields' rules are DriveItemFields'. Throws platform::json::DecodingError on a missing
    // "id" or "name" or a mistyped value (dates excepted: they never fail the item).
    static DriveItem decode(const nlohmann::json& object);
    // The cache's record, keys in a fixed order; decode() reads it back equal.
    nlohmann::ordered_json encode() const;
    // Appends the same record as compact JSON text, as dump() writes it (bad UTF-8
    // replaced), without building it first: the cache writes thousands at a time.
    void encodeTo(std::string& text) const;
};

}  // namespace vennacor
