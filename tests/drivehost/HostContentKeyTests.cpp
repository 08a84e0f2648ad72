// What tells one content of a file from another on the host: the revision,
// the size and the modification date the service gives, whichever it changes.

#include "Platform/FileProvider/Host/HostContentKey.h"
#include "Vennacor/FileProviderItem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

namespace {

using platform::fileprovider::HostContentKey;
using nlohmann::json;

// The file as the service describes it, with `patch` merged in (a null takes a key away).
platform::fileprovider::Data keyOf(const json& patch) {
    // The base that every case starts from. Both sides of a comparison are built from it, so the
    // keys can differ only through their patches.
    json described{{"id", 7},     {"type", "file"}, {"name", "a.txt"}, {"parent", 12},
                   {"size", 3},   {"rev", "r5"},    {"modified", "2023-11-14T22:13:20.123Z"}};
    // With an empty object the base stays as it is; with {"rev": null, "size": 4} the revision
    // disappears and the size goes from 3 to 4.
    described.merge_patch(patch);
    return HostContentKey::of(vennacor::FileProviderItem(vennacor::DriveItem::decode(described), false, std::nullopt));
}

// Both json members are patches for keyOf, not whole descriptions, so a case names just the fields
// it changes.
struct KeyCase {
    const char* name;
    json before;
    json after;
    bool sameKey;
};

// GoogleTest finds this overload by argument lookup and prints the case's name on failure; without
// it the struct would be shown as raw bytes.
void PrintTo(const KeyCase& keyCase, std::ostream* out) { *out << keyCase.name; }

class HostContentKeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HostContentKeyTable, TellsContentsApartByWhatTheServiceChanged) {
    EXPECT_EQ(keyOf(GetParam().before) == keyOf(GetParam().after), GetParam().sameKey);
}

// The base date, 22:13:20.123Z on 14 November 2023, is 1700000000123 in milliseconds and
// 1700000000.123 in seconds, so all three spellings must give one key. One millisecond more must
// give another, even under an unchanged revision. The name and parent stay out of the key: a
// rename or move leaves the content as it was.
INSTANTIATE_TEST_SUITE_P(
    Changes, HostContentKeyTable,
    ::testing::Values(
        KeyCase{"anotherRevision", json::object(), {{"rev", "r6"}}, false},
        KeyCase{"anotherSizeUnderTheSameRevision", json::object(), {{"size", 4}}, false},
        KeyCase{"modifiedAMillisecondLaterUnderTheSameRevision", json::object(),
                {{"modified", "2023-11-14T22:13:20.124Z"}}, false},
        KeyCase{"noRevisionAndAnotherSize", {{"rev", nullptr}}, {{"rev", nullptr}, {"size", 4}}, false},
        KeyCase{"noRevisionAndModifiedLater", {{"rev", nullptr}},
                {{"rev", nullptr}, {"modified", "2023-11-14T22:13:21.123Z"}}, false},
        KeyCase{"noDatesAndAnotherRevision", {{"modified", nullptr}}, {{"modified", nullptr}, {"rev", "r6"}}, false},
        KeyCase{"renamedAndMoved", json::object(), {{"name", "b.txt"}, {"parent", 13}}, true},
        KeyCase{"theSameDateInMilliseconds", json::object(), {{"modified", 1700000000123}}, true},
        KeyCase{"theSameDateInSeconds", json::object(), {{"modified", 1700000000.123}}, true},
        // Nothing the service gives tells these two apart.
        KeyCase{"noRevisionTheSameSizeAndDate", {{"rev", nullptr}}, {{"rev", nullptr}}, true}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The item goes through JSON text and back, as it would in a stored cache. If writing the date
// lost its milliseconds, the key read back would differ and an untouched file would look changed.
TEST(HostContentKey, AFileKeptByTheExtensionsCacheAndReadBackKeepsItsKey) {
    const json described{{"id", 7},   {"name", "a.txt"}, {"size", 3},
                         {"rev", ""}, {"created", 1.7e9}, {"modified", "2023-11-14T22:13:20.123Z"}};
    const auto item = vennacor::DriveItem::decode(described);
    const auto readBack = vennacor::DriveItem::decode(json::parse(item.encode().dump()));
    EXPECT_EQ(HostContentKey::of(vennacor::FileProviderItem(readBack, false, std::nullopt)),
              HostContentKey::of(vennacor::FileProviderItem(item, false, std::nullopt)));
}

}  // namespace
