// The fast event reader against the library's own: on every text it reads, the
// same events; what it declines, the library decides.

#include "Platform/Json/JsonEvents.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using namespace platform::json;

namespace {

// Every event written down as a line.
class Recorder final : public JsonEvents {
public:
    std::string log;

    bool null() override { return note("null"); }
    bool boolean(bool value) override { return note(value ? "true" : "false"); }
    bool integer(std::int64_t value) override { return note("integer " + std::to_string(value)); }
    bool unsignedInteger(std::uint64_t value) override { return note("unsigned " + std::to_string(value)); }
    bool floating(double value) override {
        char text[40];
        std::snprintf(text, sizeof text, "float %.17g", value);
        return note(text);
    }
    bool string(std::string_view value) override { return note("string " + std::string(value)); }
    bool key(std::string_view name) override { return note("key " + std::string(name)); }
    bool startObject() override { return note("{"); }
    bool endObject() override { return note("}"); }
    bool startArray() override { return note("["); }
    bool endArray() override { return note("]"); }

private:
    bool note(const std::string& line) {
        log += line + "\n";
        return true;
    }
};

struct Case {
    const char* what;
    std::string text;
    ScanOutcome outcome;  // of the fast reader
};

}  // namespace

TEST(JsonEventsTest, TheFastReaderGivesTheLibrarysEventsOrDeclines) {
    const Case cases[] = {
        {"a page", R"({"items":[{"id":1,"name":"a","size":0,"deleted":false,"x":null}],"has_more":true,"after":1})",
         ScanOutcome::read},
        {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n", ScanOutcome::read},
        {"scalars alone", "5", ScanOutcome::read},
        {"an empty string", R"("")", ScanOutcome::read},
        {"every escape", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000"])", ScanOutcome::read},
        {"UTF-8 of two, three and four bytes", "[\"é€😀\x7f\"]", ScanOutcome::read},
        {"escaped keys", R"({"i\u0064":1})", ScanOutcome::read},
        {"numbers",
         "[0,-0,1,-1,0.5,-0.5,1e3,1E+3,1e-3,2.5e10,9223372036854775807,-9223372036854775808,"
         "18446744073709551615,1.7976931348623157e308,4.9e-324,0.1,123456789.123456789]",
         ScanOutcome::read},
        {"deep nesting", std::string(10000, '[') + std::string(10000, ']'), ScanOutcome::read},
        {"an integer past 64 bits", "18446744073709551616", ScanOutcome::declined},
        {"a negative integer past 64 bits", "-9223372036854775809", ScanOutcome::declined},
        {"a double past the doubles", "1e400", ScanOutcome::declined},
        {"a double below the doubles", "1e-400", ScanOutcome::declined},
        {"a byte-order mark", "\xEF\xBB\xBF[1]", ScanOutcome::declined},
        {"a NUL byte after the value", std::string("[1]\0x", 5), ScanOutcome::declined},
        {"an empty text", "", ScanOutcome::declined},
        {"a leading zero", "[01]", ScanOutcome::declined},
        {"a bare point", "[1.]", ScanOutcome::declined},
        {"a bare exponent", "[1e]", ScanOutcome::declined},
        {"a plus sign", "[+1]", ScanOutcome::declined},
        {"a trailing comma in an array", "[1,]", ScanOutcome::declined},
        {"a trailing comma in an object", R"({"a":1,})", ScanOutcome::declined},
        {"a missing colon", R"({"a" 1})", ScanOutcome::declined},
        {"a key that is not a string", "{1:2}", ScanOutcome::declined},
        {"unclosed", R"({"a":[1)", ScanOutcome::declined},
        {"closed by the wrong bracket", "[1}", ScanOutcome::declined},
        {"two values", "1 2", ScanOutcome::declined},
        {"a bad literal", "[tru]", ScanOutcome::declined},
        {"a longer literal", "[truex]", ScanOutcome::declined},
        {"a control character in a string", "[\"a\x01\"]", ScanOutcome::declined},
        {"an unknown escape", R"(["\x"])", ScanOutcome::declined},
        {"a short unicode escape", R"(["\u12"])", ScanOutcome::declined},
        {"a lone high surrogate", R"(["\ud83d"])", ScanOutcome::declined},
        {"a high surrogate before a letter", R"(["\ud83dx"])", ScanOutcome::declined},
        {"a lone low surrogate", R"(["\ude00"])", ScanOutcome::declined},
        {"bad UTF-8", "[\"\xff\"]", ScanOutcome::declined},
        {"a surrogate in UTF-8", "[\"\xed\xa0\x80\"]", ScanOutcome::declined},
        {"a comment", "[1]//", ScanOutcome::declined},
        {"NaN", "[NaN]", ScanOutcome::declined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder fast, library;
        std::string why;
        const auto outcome = scanEvents(c.text, fast);
        const bool parsed = parseEvents(c.text, library, why);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == ScanOutcome::read) {
            EXPECT_TRUE(parsed);
            EXPECT_EQ(fast.log, library.log);
        }
    }
}

TEST(JsonEventsTest, AnEventThatReturnsFalseStopsBothReaders) {
    class StopAtArrays final : public JsonEvents {
    public:
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool integer(std::int64_t) override { return true; }
        bool unsignedInteger(std::uint64_t) override { return true; }
        bool floating(double) override { return true; }
        bool string(std::string_view) override { return true; }
        bool key(std::string_view) override { return true; }
        bool startObject() override { return true; }
        bool endObject() override { return true; }
        bool startArray() override { return false; }
        bool endArray() override { return true; }
    };
    StopAtArrays events;
    std::string why;
    EXPECT_EQ(scanEvents(R"({"a":[1]})", events), ScanOutcome::stopped);
    EXPECT_FALSE(parseEvents(R"({"a":[1]})", events, why));
    EXPECT_EQ(scanEvents(R"({"a":1})", events), ScanOutcome::read);
    EXPECT_TRUE(parseEvents(R"({"a":1})", events, why));
    EXPECT_FALSE(parseEvents("{", events, why));
    EXPECT_NE(why.find("invalid JSON"), std::string::npos);
}
