#include "Vennacor/DriveItemReader.h"

#include "Platform/Json/JsonReader.h"
#include "Platform/Json/JsonScalar.h"
#include "Platform/Json/NlohmannTree.h"
#include "Vennacor/DriveDocument.h"

#include <simdjson.h>

namespace vennacor {

namespace {

namespace json = platform::json;

// A document parsed by simdjson, seen as DriveDocument reads a tree.
struct SimdjsonTree {
    using Node = simdjson::dom::element;

    static json::JsonScalar scalar(const Node& node) {
        using Type = simdjson::dom::element_type;
        switch (node.type()) {
        case Type::BOOL: return {node.get_bool().value_unsafe()};
        case Type::INT64: return {node.get_int64().value_unsafe()};
        case Type::UINT64: return {node.get_uint64().value_unsafe()};
        case Type::DOUBLE: return {node.get_double().value_unsafe()};
        case Type::STRING: return {node.get_string().value_unsafe()};
        case Type::ARRAY:
        case Type::OBJECT: return {json::JsonScalar::Container{}};
        case Type::NULL_VALUE: break;
        }
        return {nullptr};
    }
    static bool isObject(const Node& node) { return node.is_object(); }
    static bool isArray(const Node& node) { return node.is_array(); }
    // Saturates at 16 777 215 elements: only a reservation rests on it.
    static std::size_t size(const Node& array) { return array.get_array().value_unsafe().size(); }

    template <class Visit>
    static void forEachMember(const Node& object, Visit&& visit) {
        const simdjson::dom::object members = object.get_object().value_unsafe();
        for (const auto member : members) visit(member.key, member.value);
    }

    template <class Visit>
    static void forEachElement(const Node& array, Visit&& visit) {
        const simdjson::dom::array elements = array.get_array().value_unsafe();
        for (const auto element : elements) visit(element);
    }
};

// simdjson reads the texts a service or our cache writes, faster than the library. It refuses some
// that the library takes (a byte-order mark, an integer past 64 bits, nesting past 1 024 levels, a NUL
// after the document): those go to the library, so what is accepted is what the library accepts.
template <class Result>
Result read(std::string_view text, Result (*fromTree)(const SimdjsonTree::Node&),
            Result (*fromDocument)(const nlohmann::json&)) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) return fromTree(root);
    return fromDocument(json::parse(text));
}

}  // namespace

DriveListResponse DriveItemReader::listPage(std::string_view text) {
    return read(text, &DriveDocument<SimdjsonTree>::listPage, &DriveListResponse::decode);
}

DriveChangesResponse DriveItemReader::changesPage(std::string_view text) {
    return read(text, &DriveDocument<SimdjsonTree>::changesPage, &DriveChangesResponse::decode);
}

std::vector<DriveItem> DriveItemReader::itemArray(std::string_view text) {
    return read<std::vector<DriveItem>>(
        text, &DriveDocument<SimdjsonTree>::itemArray,
        [](const nlohmann::json& document) { return DriveDocument<json::NlohmannTree>::itemArray(&document); });
}

}  // namespace vennacor
