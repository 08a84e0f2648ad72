// The fast event reader against the library's own: on every text it reads, the
// same events; what it declines, the library decides. A table of edge cases,
// then generated and mutated documents from a fixed seed.

#include "Platform/Json/JsonEvents.h"
#include "tests/support/JsonEventRecorder.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace platform::json;

namespace {

using Recorder = testsupport::JsonEventRecorder;

// Both readers on one text; what the fast one reads, the library must accept with the same events.
ScanOutcome expectAgreement(const std::string& text) {
    Recorder fast, library;
    std::string why;
    // The fast reader runs first, but its result is judged only after the library has read the
    // same text into a recorder of its own.
    const auto outcome = scanEvents(text, fast);
    const bool parsed = parseEvents(text, library, why);
    EXPECT_NE(outcome, ScanOutcome::stopped);  // the recorder never stops
    // The check goes one way. Declining says nothing about whether the text is valid, so the
    // library's verdict is not compared then, and the events the fast reader gave before declining
    // are ignored.
    if (outcome == ScanOutcome::read) {
        EXPECT_TRUE(parsed) << why;
        EXPECT_EQ(fast.log, library.log);
    }
    return outcome;
}

std::string escapedForTrace(const std::string& text) {
    std::string shown;
    // Only the first 300 bytes are shown, to keep the trace of a large document readable. The
    // bytes are unsigned because a negative char would be widened and printed as ffffffxx instead
    // of two digits.
    for (const unsigned char byte : text.substr(0, 300)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        // Printable ASCII is shown as it is and every other byte as \x and two digits, so broken
        // UTF-8 and NUL bytes do not disturb the test output.
        shown += byte >= 0x20 && byte < 0x7f ? std::string(1, static_cast<char>(byte)) : hex;
    }
    return shown;
}

struct Case {
    const char* what;
    // A std::string and not a plain pointer, since some texts contain NUL bytes that would end a C
    // string early.
    std::string text;
    ScanOutcome outcome;  // of the fast reader
};

}  // namespace

TEST(JsonEventsTest, TheFastReaderGivesTheLibrarysEventsOrDeclines) {
    using std::string_literals::operator""s;
    const auto read = ScanOutcome::read;
    // Declined does not mean malformed: 18446744073709551616 is valid JSON by its grammar, but one
    // past the largest 64-bit unsigned integer, so the fast reader leaves it to the library.
    const auto declined = ScanOutcome::declined;
    const Case cases[] = {
        {"a page", R"({"items":[{"id":1,"name":"a","size":0,"deleted":false,"x":null}],"has_more":true,"after":1})",
         read},
        {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n", read},
        {"a form feed is not white space", "\f[1]", declined},
        {"scalars alone", "5", read},
        {"literals alone", "true", read},
        {"an empty string", R"("")", read},
        {"a key given twice", R"({"a":1,"a":2})", read},
        // Escapes and surrogates.
        {"every escape", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000"])", read},
        {"upper-case hex digits", R"(["\u00E9\uD83D\uDE00\uFFFF"])", read},
        {"the last code point", R"(["\udbff\udfff"])", read},
        {"escaped keys", R"({"i\u0064":1,"\n":2})", read},
        {"an escape at the very end", R"(["a\)", declined},
        {"an unknown escape", R"(["\x"])", declined},
        {"an upper-case U escape", R"(["\U0041"])", declined},
        {"a short unicode escape", R"(["\u12"])", declined},
        {"a unicode escape with a bad digit", R"(["\u12g4"])", declined},
        {"a lone high surrogate", R"(["\ud83d"])", declined},
        {"a high surrogate before a letter", R"(["\ud83dx"])", declined},
        {"a high surrogate before an escape", R"(["\ud83d\n"])", declined},
        {"two high surrogates", R"(["\ud83d\ud83d"])", declined},
        {"a high surrogate before a plain code point", R"(["\ud83d\u0041"])", declined},
        {"a high surrogate cut short", R"(["\ud83d\ude0"])", declined},
        {"a lone low surrogate", R"(["\ude00"])", declined},
        {"a low surrogate before a high one", R"(["\ude00\ud83d"])", declined},
        // UTF-8.
        {"UTF-8 of two, three and four bytes", "[\"é€😀\x7f\"]", read},
        {"the edges of UTF-8", "[\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]", read},
        {"UTF-8 in a key", "{\"é\":1}", read},
        {"a byte that never starts UTF-8", "[\"\xff\"]", declined},
        {"a lone continuation byte", "[\"\x80\"]", declined},
        {"an overlong form of two bytes", "[\"\xc0\xaf\"]", declined},
        {"another overlong form of two bytes", "[\"\xc1\xbf\"]", declined},
        {"an overlong form of three bytes", "[\"\xe0\x80\xaf\"]", declined},
        {"an overlong form of four bytes", "[\"\xf0\x80\x80\xaf\"]", declined},
        {"a surrogate in UTF-8", "[\"\xed\xa0\x80\"]", declined},
        {"a surrogate pair in UTF-8", "[\"\xed\xa0\xbd\xed\xb8\x80\"]", declined},
        {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", declined},
        {"a lead byte past F4", "[\"\xf5\x80\x80\x80\"]", declined},
        {"a sequence cut by the quote", "[\"\xf0\x9f\x98\"]", declined},
        {"a sequence cut by the end", "[\"\xf0\x9f", declined},
        {"UTF-8 outside a string", "[\xc3\xa9]", declined},
        {"a control character in a string", "[\"a\x01\"]", declined},
        {"a raw tab in a string", "[\"a\tb\"]", declined},
        {"DEL in a string", "[\"\x7f\"]", read},
        // Numbers.
        {"numbers",
         "[0,-0,1,-1,0.5,-0.5,1e3,1E+3,1e-3,2.5e10,9223372036854775807,-9223372036854775808,"
         "18446744073709551615,1.7976931348623157e308,4.9e-324,0.1,123456789.123456789]",
         read},
        {"negative zeros", "[-0,-0.0,-0e0,0e-0,-0E+0]", read},
        {"the integers' edges", "[9223372036854775808,-9223372036854775807,4294967296,-2147483649]", read},
        {"exponents", "[1e0,1E0,1e+0,1e-0,1e00000000000000000000001,10e-1,0.5e1,1.5E+308,2.2250738585072014e-308]",
         read},
        {"a subnormal", "[5e-324,2.225073858507201e-308]", read},
        {"long mantissas",
         "[0.30000000000000004441,1.00000000000000011102230246251565404236316680908203125,"
         "0.000000000000000000000000000000000000000001e40]",
         read},
        {"an integer past 64 bits", "18446744073709551616", declined},
        {"a negative integer past 64 bits", "-9223372036854775809", declined},
        {"a long whole number", "[123456789012345678901234567890]", declined},
        {"a double past the doubles", "1e400", declined},
        {"a double below the doubles", "1e-400", declined},
        {"the largest double's next", "[1.7976931348623159e308]", declined},
        {"an exponent past every type", "[1e99999999999999999999]", declined},
        {"a leading zero", "[01]", declined},
        {"a negative leading zero", "[-01]", declined},
        {"a minus alone", "[-]", declined},
        {"two minus signs", "[--1]", declined},
        {"a bare point", "[1.]", declined},
        {"a point first", "[.5]", declined},
        {"a point before an exponent", "[1.e5]", declined},
        {"a bare exponent", "[1e]", declined},
        {"a signed bare exponent", "[1e+]", declined},
        {"a plus sign", "[+1]", declined},
        {"a hexadecimal number", "[0x10]", declined},
        {"infinity", "[Infinity]", declined},
        {"NaN", "[NaN]", declined},
        // Nesting.
        {"deep nesting", std::string(10000, '[') + std::string(10000, ']'), read},
        {"deep objects", [] {
             std::string text;
             // Each level opens an object and an array, so the text is 10,000 levels deep. A
             // reader that called itself for each level would need stack for all of them.
             for (int level = 0; level < 5000; ++level) text += "{\"a\":[";
             text += "1";
             for (int level = 0; level < 5000; ++level) text += "]}";
             return text;
         }(), read},
        {"deep nesting never closed", std::string(100000, '['), declined},
        // What the library stops at or reads differently.
        {"a byte-order mark", "\xEF\xBB\xBF[1]", declined},
        {"a NUL byte after the value", "[1]\0x"s, declined},
        {"a NUL byte before the value", "\0[1]"s, declined},
        {"a NUL byte in a string", "[\"a\0b\"]"s, declined},
        {"a NUL byte between values", "[1,\0 2]"s, declined},
        {"an empty text", "", declined},
        {"only white space", " \n", declined},
        // Syntax.
        {"a trailing comma in an array", "[1,]", declined},
        {"a trailing comma in an object", R"({"a":1,})", declined},
        {"a leading comma", "[,1]", declined},
        {"two commas", "[1,,2]", declined},
        {"a missing colon", R"({"a" 1})", declined},
        {"a missing value", R"({"a":})", declined},
        {"a key that is not a string", "{1:2}", declined},
        {"a key alone", R"({"a"})", declined},
        {"a colon in an array", "[1:2]", declined},
        {"a comma in place of a colon", R"({"a",1})", declined},
        {"a single-quoted string", "['a']", declined},
        {"unclosed", R"({"a":[1)", declined},
        {"an unclosed string", R"(["abc)", declined},
        {"closed by the wrong bracket", "[1}", declined},
        {"a bad literal", "[tru]", declined},
        {"a longer literal", "[truex]", declined},
        {"a literal in capitals", "[True]", declined},
        {"a comment", "[1]//", declined},
        {"a block comment", "/*a*/[1]", declined},
        // Trailing garbage.
        {"two values", "1 2", declined},
        {"a letter after the value", "[1]x", declined},
        {"a second object", "{} {}", declined},
        {"a bracket too many", "[1]]", declined},
        {"a brace too many", "{}}", declined},
        {"two strings", R"("a""b")", declined},
        {"a comma after the value", "[1],", declined},
    };
    for (const auto& c : cases) {
        // Names the row in the failures of expectAgreement() too, which does not know which case
        // it was given.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expectAgreement(c.text), c.outcome);
    }
}

TEST(JsonEventsTest, EveryCutOfADocumentIsDeclined) {
    const std::string document =
        "{\"items\":[{\"id\":12,\"name\":\"r\\u00e9sum\\u00e9 \xf0\x9f\x98\x80.txt\",\"size\":-0,\"rev\":\"\\\"a\\\"\","
        "\"x\":[1.5e-3,true,false,null,{}]},{\"id\":18446744073709551615}],\"has_more\":false,\"after\":-7}";
    ASSERT_EQ(expectAgreement(document), ScanOutcome::read);
    // Starts at 0, the empty text, and stops one byte short of the whole document, which was read
    // just above.
    for (std::size_t length = 0; length < document.size(); ++length) {
        const auto cut = document.substr(0, length);
        SCOPED_TRACE(escapedForTrace(cut));
        EXPECT_EQ(expectAgreement(cut), ScanOutcome::declined);
    }
}

namespace {

// Documents made at random from a fixed seed: every one is JSON the fast reader reads.
class DocumentMaker {
public:
    // The sequence of mt19937 is fixed by its seed, so a document that fails comes up again in the
    // next run.
    explicit DocumentMaker(std::uint32_t seed) : random_(seed) {}

    // Depth 0 is the outermost value. Space is added here only around the whole document; value()
    // adds it inside arrays and objects.
    std::string document() {
        std::string text;
        space(text);
        value(text, 0);
        space(text);
        return text;
    }

    // The same document with one random change: a byte changed, cut, dropped, doubled, or a token slipped in.
    std::string mutated(std::string text) {
        using std::string_literals::operator""s;
        // Pieces chosen to break a document at its weak spots: a lone high surrogate, a cut UTF-8
        // sequence, a number too large for a double, half a literal. The NUL needs the s suffix,
        // as it would otherwise be an empty string.
        static const std::string tokens[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "\xff", "\0"s, "\\u", "\\ud800",
                                             "e", "-", "0", "\xed\xa0\x80", "\xc3", "1e999", " ", "\xef\xbb\xbf", "tru",
                                             "99999999999999999999"};
        // A cut at position 0 leaves nothing, and a later change may be handed that empty text;
        // below(0) would then divide by zero.
        if (text.empty()) return text;
        const std::size_t at = below(text.size());
        switch (below(6)) {
        case 0: text[at] = static_cast<char>(below(256)); break;
        case 1: text.resize(at); break;
        // erase() stops at the end of the text by itself, so the count may reach past it.
        case 2: text.erase(at, 1 + below(8)); break;
        case 3: text.insert(at, text.substr(at, 1 + below(16))); break;
        case 4: text.insert(at, tokens[below(std::size(tokens))]); break;
        // Swaps in a character that means something in JSON. The literal has twelve of them, so
        // its length and the bound have to change together.
        default: text[at] = "\"\\{}[],:0-e."[below(12)]; break;
        }
        return text;
    }

    // Gives 0 to bound - 1, so the bound must not be zero. The slight bias of the remainder does
    // not matter for making test texts.
    std::size_t below(std::size_t bound) { return random_() % bound; }

private:
    void space(std::string& text) {
        // Adds one white space character in about a quarter of the calls, so both tight and
        // loosely spaced documents occur.
        if (below(4) == 0) text += " \t\r\n"[below(4)];
    }

    void value(std::string& text, int depth) {
        // The choices for arrays and objects are open only below depth 6. From there on just the
        // first five remain, all scalars, so the recursion always ends: a document has at most six
        // containers inside each other.
        switch (below(depth < 6 ? 8 : 5)) {
        case 0: text += below(2) ? "true" : "false"; break;
        case 1: text += "null"; break;
        case 2: number(text); break;
        case 3:
        case 4: string(text); break;
        case 5:
        case 6: {
            text += '{';
            // From 0 to 4 members, so empty objects occur as well. Keys are drawn independently,
            // so the same one may come twice, which the fast reader accepts.
            const std::size_t members = below(5);
            for (std::size_t index = 0; index < members; ++index) {
                if (index) text += ',';
                space(text);
                string(text);
                space(text);
                text += ':';
                space(text);
                value(text, depth + 1);
                space(text);
            }
            text += '}';
            break;
        }
        default: {
            text += '[';
            const std::size_t elements = below(5);
            for (std::size_t index = 0; index < elements; ++index) {
                if (index) text += ',';
                space(text);
                value(text, depth + 1);
                space(text);
            }
            text += ']';
            break;
        }
        }
    }

    // With leadingZero false the first digit is 1 to 9, as a JSON whole number may not begin with
    // a zero. Digits after the point have no such rule.
    void digits(std::string& text, std::size_t count, bool leadingZero) {
        for (std::size_t index = 0; index < count; ++index)
            text += static_cast<char>('0' + (index == 0 && !leadingZero ? 1 + below(9) : below(10)));
    }

    void number(std::string& text) {
        static const char* const edges[] = {"0", "-0", "9223372036854775807", "-9223372036854775808",
                                            "18446744073709551615", "9223372036854775808", "1.7976931348623157e308",
                                            "4.9e-324", "2.2250738585072014e-308", "-0.0", "1E+2", "0.1"};
        switch (below(4)) {
        case 0: text += edges[below(std::size(edges))]; return;
        // The same 64 random bits taken as signed, so about half of these numbers are negative.
        case 1: text += std::to_string(static_cast<std::int64_t>(random64())); return;
        case 2: text += std::to_string(random64()); return;
        default: break;
        }
        // Builds a number from its parts and keeps it within what the fast reader reads. A whole
        // part of at most 18 digits fits 64 bits. With an exponent of at most 249 the value stays
        // below 1e267, and the smallest one above zero, 20 decimals with e-249, is 1e-269; both
        // are well inside the range of a double.
        if (below(2)) text += '-';
        if (below(3) == 0) text += '0';
        else digits(text, 1 + below(18), false);
        if (below(2)) {
            text += '.';
            digits(text, 1 + below(20), true);
        }
        if (below(2)) {
            text += below(2) ? 'e' : 'E';
            if (below(2)) text += below(2) ? '+' : '-';
            text += std::to_string(below(250));
        }
    }

    void string(std::string& text) {
        // The pieces are already in the form they have inside a JSON string: the doubled
        // backslashes leave one in the text. Each is valid by itself, so they can be joined in any
        // order.
        static const char* const pieces[] = {"a", "Zz 9", "é", "€", "😀", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n",
                                             "\\r", "\\t", "\\u0000", "\\u001f", "\\u00E9", "\\ud83d\\ude00",
                                             "\\uDBFF\\uDFFF", "\x7f", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"};
        text += '"';
        const std::size_t count = below(8);
        for (std::size_t index = 0; index < count; ++index) {
            if (below(4) == 0) {
                char escape[8];
                unsigned unit = static_cast<unsigned>(below(0x10000));
                // Moves a surrogate below its range, for example D800 to C800 and DFFF to CFFF.
                // Written alone it would make the document one that the fast reader declines. The
                // pieces above supply the valid pairs.
                if (unit >= 0xD800 && unit <= 0xDFFF) unit -= 0x1000;  // surrogates only in pairs
                std::snprintf(escape, sizeof escape, "\\u%04x", unit);
                text += escape;
            } else {
                text += pieces[below(std::size(pieces))];
            }
        }
        text += '"';
    }

    // The generator gives 32 bits a call, so two calls make up the upper and the lower half.
    std::uint64_t random64() { return (static_cast<std::uint64_t>(random_()) << 32) | random_(); }

    std::mt19937 random_;
};

}  // namespace

TEST(JsonEventsTest, GeneratedAndMutatedDocumentsAreReadAsTheLibraryReadsThem) {
    DocumentMaker maker(19);
    std::size_t mutantsRead = 0, mutantsDeclined = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto document = maker.document();
        {
            SCOPED_TRACE(escapedForTrace(document));
            // An ASSERT, because a generated document that is not read leaves the rest of the
            // round without a sound starting point.
            ASSERT_EQ(expectAgreement(document), ScanOutcome::read);
        }
        // A stop at any event stops the fast reader there, with the same events so far.
        Recorder whole;
        // A first run without a limit counts the events, which the choice of a stopping point
        // below needs.
        ASSERT_EQ(scanEvents(document, whole), ScanOutcome::read);
        Recorder fast, library;
        // From 1 to the number of events, so the limit falls on an event that does occur: with 5
        // events it is 1 to 5. Both recorders get the same one.
        fast.limit = library.limit = 1 + maker.below(whole.events);
        std::string why;
        EXPECT_EQ(scanEvents(document, fast), ScanOutcome::stopped);
        // The library returns false for a stop as well as for bad text, so the equal logs are what
        // shows that both stopped at the same event.
        EXPECT_FALSE(parseEvents(document, library, why));
        EXPECT_EQ(fast.log, library.log);

        auto mutant = document;
        for (int change = 0; change < 3; ++change) {
            // The changes add up: the third mutant carries all three. Each step is compared, so
            // lightly and heavily damaged texts are both covered.
            mutant = maker.mutated(mutant);
            SCOPED_TRACE(escapedForTrace(mutant));
            (expectAgreement(mutant) == ScanOutcome::read ? mutantsRead : mutantsDeclined)++;
        }
        // EXPECT does not end the loop. Leaving after the first bad round keeps one fault from
        // being reported thousands of times.
        if (testing::Test::HasFailure()) return;
    }
    // Both ways were taken often.
    EXPECT_GT(mutantsRead, 500u);
    // There are 9,000 mutants, three in each of 3,000 rounds. The two bounds catch a change to the
    // generator after which nearly all of them would go one way and the comparison would show
    // little.
    EXPECT_GT(mutantsDeclined, 5000u);
}

TEST(JsonEventsTest, AnEventThatReturnsFalseStopsBothReaders) {
    // Accepts every event but the start of an array, so whether a text is stopped depends only on
    // its having one.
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
    // The same receiver reads a text without an array to its end, so the stops above come from the
    // event and not from the receiver as such.
    EXPECT_EQ(scanEvents(R"({"a":1})", events), ScanOutcome::read);
    EXPECT_TRUE(parseEvents(R"({"a":1})", events, why));
    // No array is involved here, so the failure comes from the syntax, and the message has to say
    // so.
    EXPECT_FALSE(parseEvents("{", events, why));
    EXPECT_NE(why.find("invalid JSON"), std::string::npos);
}
