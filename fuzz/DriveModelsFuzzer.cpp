// Every answer model of the Drive API decoded from one arbitrary body, and the
// decoded items shown to the host as the system would read them (names,
// sizes, dates): a refusal is a DecodingError, never a crash or an overflow.
// The pages simdjson reads from the text (nlohmann where simdjson refuses it)
// must give what nlohmann's document decodes to, refusals included, and an
// item's cache record must be the bytes the library itself writes for it.

#include "Platform/Json/JsonReader.h"
#include "Vennacor/DriveChangesResponse.h"
#include "Vennacor/DriveDownloadResponse.h"
#include "Vennacor/DriveErrorBody.h"
#include "Vennacor/DriveItem.h"
#include "Vennacor/DriveItemEnvelope.h"
#include "Vennacor/DriveItemReader.h"
#include "Vennacor/DriveListResponse.h"
#include "Vennacor/DrivePartURLs.h"
#include "Vennacor/DriveUploadInit.h"
#include "Vennacor/FileProviderItem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace {

template <class Value>
std::optional<Value> outcome(const std::function<Value()>& decode) {
    try {
        return decode();
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

std::vector<vennacor::DriveItem> itemsOf(const nlohmann::json& document) {
    std::vector<vennacor::DriveItem> items;
    for (const auto& element : platform::json::requireArray(document, "items"))
        items.push_back(vennacor::DriveItem::decode(element));
    return items;
}

// The readers on the text against the decoders on its document (none when the text is not JSON).
void compareReaders(std::string_view text, const std::optional<nlohmann::json>& document) {
    using vennacor::DriveChangesResponse;
    using vennacor::DriveItemReader;
    using vennacor::DriveListResponse;
    const auto agree = [&](const auto& read, auto decode) {
        if (read != (document ? decode() : std::nullopt)) std::abort();
    };
    agree(outcome<DriveListResponse>([&] { return DriveItemReader::listPage(text); }),
          [&] { return outcome<DriveListResponse>([&] { return DriveListResponse::decode(*document); }); });
    agree(outcome<DriveChangesResponse>([&] { return DriveItemReader::changesPage(text); }),
          [&] { return outcome<DriveChangesResponse>([&] { return DriveChangesResponse::decode(*document); }); });
    agree(outcome<std::vector<vennacor::DriveItem>>([&] { return DriveItemReader::itemArray(text); }),
          [&] { return outcome<std::vector<vennacor::DriveItem>>([&] { return itemsOf(*document); }); });
}

template <class Model>
void decodeAs(const nlohmann::json& document) {
    try {
        (void)Model::decode(document);
    } catch (const platform::json::DecodingError&) {}
}

void show(const std::vector<vennacor::DriveItem>& items) {
    for (const auto& item : items) {
        vennacor::FileProviderItem provided(item, false, std::nullopt);
        (void)provided.filename();
        (void)provided.parentItemIdentifier();
        (void)provided.contentType();
        (void)provided.documentSize();
        (void)provided.creationDate();
        (void)provided.contentModificationDate();
        (void)provided.itemVersion();
        (void)vennacor::DriveItem::decode(item.encode());  // the cache's record reads back
        std::string record;
        item.encodeTo(record);
        if (record != item.encode().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            std::abort();
        compareReaders("[" + record + "]", platform::json::parse("[" + record + "]"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json document;
    try {
        document = platform::json::parse(text);
    } catch (const platform::json::DecodingError&) {
        compareReaders(text, std::nullopt);
        return 0;
    }
    compareReaders(text, document);
    decodeAs<vennacor::DriveItemEnvelope>(document);
    decodeAs<vennacor::DrivePartURLs>(document);
    decodeAs<vennacor::DriveUploadInit>(document);
    decodeAs<vennacor::DriveErrorBody>(document);
    decodeAs<vennacor::DriveDownloadResponse>(document);
    try {
        show({vennacor::DriveItem::decode(document)});
    } catch (const platform::json::DecodingError&) {}
    try {
        show(vennacor::DriveListResponse::decode(document).items);
    } catch (const platform::json::DecodingError&) {}
    try {
        show(vennacor::DriveChangesResponse::decode(document).items);
    } catch (const platform::json::DecodingError&) {}
    return 0;
}
