// What a storage answer's head may prove: a strong entity tag, or a date at
// least a minute before the answer's own; a weak tag, a recent date, a date in
// another form or one that does not hold together proves nothing. And the
// Content-Range of a partial answer, read strictly.

#include "Vennacor/DriveStorageHeaders.h"

#include <gtest/gtest.h>

using namespace vennacor;
using platform::http::Header;

namespace {

// The rows fall into two groups: those where a tag or a date is handed back, and those where a
// field is there but must be passed over. The order of preference shows in the first and third
// rows: a strong tag wins over a date that would do by itself, while a weak tag does not stop the
// date behind it from being used.
TEST(DriveStorageHeadersTest, AValidatorIsAStrongTagOrADateAMinuteOld) {
    struct Case {
        const char* name;
        std::vector<Header> headers;
        // The exact text expected back: a tag keeps its quotes and a date stays as it was
        // received.
        std::string validator;
    };
    // The answer's own time, from which the ages below are counted. 19:59:00 is exactly 60 seconds
    // earlier and accepted, 19:59:01 is 59 and refused, so the bound takes in the full minute.
    const std::string date = "Thu, 17 Dec 2026 20:00:00 GMT";
    const Case cases[] = {
        {"a strong tag, before a date",
         {{"ETag", "\"v1\""}, {"Last-Modified", "Thu, 17 Dec 2026 19:00:00 GMT"}, {"Date", date}},
         "\"v1\""},
        {"a weak tag proves nothing", {{"ETag", "W/\"v1\""}, {"Date", date}}, ""},
        {"a weak tag, then an hour-old date",
         {{"ETag", "W/\"v1\""}, {"Last-Modified", "Thu, 17 Dec 2026 19:00:00 GMT"}, {"Date", date}},
         "Thu, 17 Dec 2026 19:00:00 GMT"},
        {"a date a minute old",
         {{"Last-Modified", "Thu, 17 Dec 2026 19:59:00 GMT"}, {"Date", date}},
         "Thu, 17 Dec 2026 19:59:00 GMT"},
        {"a date 59 seconds old", {{"Last-Modified", "Thu, 17 Dec 2026 19:59:01 GMT"}, {"Date", date}}, ""},
        {"a date without the answer's own", {{"Last-Modified", "Thu, 17 Dec 2026 19:00:00 GMT"}}, ""},
        {"a date in the obsolete form", {{"Last-Modified", "Thursday, 17-Dec-26 19:00:00 GMT"}, {"Date", date}}, ""},
        {"a date in asctime's form", {{"Last-Modified", "Thu Dec 17 19:00:00 2026"}, {"Date", date}}, ""},
        {"a day name that is not the date's", {{"Last-Modified", "Mon, 17 Dec 2026 19:00:00 GMT"}, {"Date", date}}, ""},
        {"a day that does not exist", {{"Last-Modified", "Mon, 31 Nov 2026 19:00:00 GMT"}, {"Date", date}}, ""},
        {"nothing", {{"Date", date}}, ""},
    };
    for (const auto& row : cases) EXPECT_EQ(strongValidator(row.headers), row.validator) << row.name;
}

TEST(DriveStorageHeadersTest, AContentRangeIsReadStrictly) {
    struct Case {
        const char* header;
        // Without a value, the header must be refused. `end` is one past the last byte, while the
        // header names the last byte itself: "bytes 0-99/300" gives first 0, end 100, total 300.
        std::optional<DriveContentRange> range;
    };
    // 18446744073709551616 is 2^64, one more than 64 bits hold: wrapped to 0, it would pass for
    // the valid range 0-0.
    const Case cases[] = {
        {"bytes 0-99/300", DriveContentRange{0, 100, 300}},
        {"bytes 100-299/*", DriveContentRange{100, 300, std::nullopt}},
        {"bytes 0-299/299", std::nullopt},  // past the total
        {"bytes 5-4/300", std::nullopt},
        {"bytes -5-9/300", std::nullopt},
        {"bytes +0-9/300", std::nullopt},
        {"bytes 0-9", std::nullopt},
        {"items 0-9/300", std::nullopt},
        {"bytes 0-18446744073709551616/300", std::nullopt},
    };
    for (const auto& row : cases) {
        const auto range = parseContentRange(std::string(row.header));
        // An ASSERT, because the checks below read inside both optionals: a row where only one has
        // a value ends the test here.
        ASSERT_EQ(range.has_value(), row.range.has_value()) << row.header;
        if (!range) continue;
        EXPECT_EQ(range->first, row.range->first) << row.header;
        EXPECT_EQ(range->end, row.range->end) << row.header;
        EXPECT_EQ(range->total, row.range->total) << row.header;
    }
}

}  // namespace
