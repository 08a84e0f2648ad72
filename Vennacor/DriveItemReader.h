#pragma once
// Reads the documents that carry many Drive items (a listing page, a change
// page, the cache's item file) from their JSON text with simdjson, which parses
// them several times faster than nlohmann; a text simdjson refuses is read by
// nlohmann. The rules are DriveDocument's, the same as the models' decode()
// from a parsed document: the same fields, defaults and rejections, the same
// JSON accepted, and of a key given twice the last one counts.
//
// Pure functions: any thread. They throw platform::json::DecodingError.

#include "Vennacor/DriveChangesResponse.h"
#include "Vennacor/DriveItem.h"
#include "Vennacor/DriveListResponse.h"

#include <string_view>
#include <vector>

namespace vennacor {

class DriveItemReader {
public:
    // As DriveListResponse::decode(platform::json::parse(text)).
    static DriveListResponse listPage(std::string_view text);
    // As DriveChangesResponse::decode(platform::json::parse(text)).
    static DriveChangesResponse changesPage(std::string_view text);
    // A JSON array of items, each as DriveItem::decode() reads it.
    static std::vector<DriveItem> itemArray(std::string_view text);
};

}  // namespace vennacor
