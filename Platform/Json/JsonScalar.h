#pragma once
// One JSON value as a field's rule reads it, whichever library parsed the text:
// null, a boolean, a number as its text gave it (a negative whole number, a
// non-negative one, any other), a string, or only the fact that it is an object
// or an array. The rules are written once against this; each library's document
// is turned into it where a rule reads a value.
// A plain value: any thread. A string's text lives as long as its document.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <variant>

namespace platform::json {

struct JsonScalar {
    // An object or an array: a field that wants a scalar takes it as a wrong type.
    struct Container {
        bool operator==(const Container&) const = default;
    };
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view, Container> value;

    static JsonScalar of(const nlohmann::json& value);

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }

    // Strict reads, as JsonReader's: nullopt for null, DecodingError naming `what` for another JSON type.
    // An integer is a whole number within the signed 64-bit range, also when written as a float.
    std::optional<std::int64_t> optionalInteger(std::string_view what) const;
    std::optional<bool> optionalBool(std::string_view what) const;
    std::optional<std::string_view> optionalText(std::string_view what) const;

    // Lenient reads: nullopt for every other JSON type.
    std::optional<double> number() const;
    std::optional<std::string_view> text() const;
};

}  // namespace platform::json
