#pragma once
// Typed reads of JSON values. Strict reads throw DecodingError on a missing key,
// a null or a wrong JSON type; lenient reads never throw and return nullopt.
// No implicit conversion of nlohmann::json is used anywhere in the project.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::json {

using Json = nlohmann::json;

class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole document; invalid JSON or invalid UTF-8 throws DecodingError.
Json parse(std::string_view text);

// Serialises compactly; invalid UTF-8 in strings is replaced rather than thrown.
std::string dump(const Json& value);

const Json& requireObject(const Json& value, std::string_view what);
const Json& requireArray(const Json& value, std::string_view what);

// Strict field reads of a JSON object.
std::string readString(const Json& object, std::string_view key);
bool readBool(const Json& object, std::string_view key);
// A JSON integer, or a floating-point number holding a whole value in range.
std::int64_t readInt(const Json& object, std::string_view key);
// Any JSON number; whole numbers are accepted.
double readDouble(const Json& object, std::string_view key);
const Json& readObject(const Json& object, std::string_view key);
const Json& readArray(const Json& object, std::string_view key);

// Optional strict reads: absent or null gives nullopt, a wrong type throws.
std::optional<std::string> readOptionalString(const Json& object, std::string_view key);
std::optional<bool> readOptionalBool(const Json& object, std::string_view key);
std::optional<std::int64_t> readOptionalInt(const Json& object, std::string_view key);
std::optional<double> readOptionalDouble(const Json& object, std::string_view key);

// Value-level strict reads (elements of arrays).
std::string asString(const Json& value, std::string_view what);
std::int64_t asInt(const Json& value, std::string_view what);

// Lenient reads: absent, null or mistyped give nullopt.
std::optional<std::string> lenientString(const Json& object, std::string_view key);
std::optional<bool> lenientBool(const Json& object, std::string_view key);
// Integer, else float truncated toward zero (when it fits), else a string of
// an optional sign and ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> lenientInt(const Json& object, std::string_view key);
const Json* lenientObject(const Json& object, std::string_view key);
const Json* lenientArray(const Json& object, std::string_view key);

// The integer a strict read takes from a floating-point JSON number: a whole
// value within the signed 64-bit range; nullopt otherwise (NaN included).
std::optional<std::int64_t> wholeInteger(double number);

// Parses "+12", "-5", "20": sign, digits, nothing else, in range.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace platform::json
