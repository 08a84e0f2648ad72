#pragma once
// A parsed nlohmann document seen through the few steps a rule written for any
// JSON library's tree takes: a value's scalar, its members in document order,
// its elements. Another library's tree offers the same steps (a Node, scalar,
// isObject, isArray, size, forEachMember, forEachElement).
// Include from .cpp files only: it brings in the whole library.
// Pure functions: any thread.

#include "Platform/Json/JsonScalar.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace platform::json {

struct NlohmannTree {
    using Node = const nlohmann::json*;

    static JsonScalar scalar(Node node) { return JsonScalar::of(*node); }
    static bool isObject(Node node) { return node->is_object(); }
    static bool isArray(Node node) { return node->is_array(); }
    static std::size_t size(Node array) { return array->size(); }

    template <class Visit>
    static void forEachMember(Node object, Visit&& visit) {
        for (auto member = object->begin(); member != object->end(); ++member)
            visit(std::string_view(member.key()), &*member);
    }

    template <class Visit>
    static void forEachElement(Node array, Visit&& visit) {
        for (const auto& element : *array) visit(&element);
    }
};

}  // namespace platform::json
