#include "Platform/FileProvider/Host/HostNameCodec.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using platform::fileprovider::HostNameCodec;
using namespace std::string_literals;

struct NameCase {
    std::string service;
    std::string local;
};

// Names hold bytes a test list cannot show; the index names the case.
void PrintTo(const NameCase&, std::ostream* out) { *out << "name case"; }

class NameCodecTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCodecTable, EncodesToASafeNameAndDecodesBack) {
    const auto& [service, local] = GetParam();
    EXPECT_EQ(HostNameCodec::encode(service), local);
    EXPECT_TRUE(HostNameCodec::isUsable(local));
    EXPECT_EQ(HostNameCodec::decode(local), service);
}

INSTANTIATE_TEST_SUITE_P(Names, NameCodecTable,
                         ::testing::Values(NameCase{"rapport.pdf", "rapport.pdf"},              // ordinary names stay
                                           NameCase{"Été 2024 · photos", "Été 2024 · photos"},  // any UTF-8 stays
                                           NameCase{"a/b", "a\uFF0Fb"},                         // slash
                                           NameCase{"/", "\uFF0F"}, NameCase{"a\0b"s, "a\u2400b"},  // NUL
                                           NameCase{".", "\uFF0E"},                                 // dot names
                                           NameCase{"..", "\uFF0E\uFF0E"},
                                           NameCase{"...", "..."},  // three dots are a fine name
                                           NameCase{".cache", ".cache"}, NameCase{"", "\u2205"},  // empty
                                           NameCase{"x\uFF0Fy", "x\u201B\uFF0Fy"},  // a literal stand-in is quoted
                                           NameCase{"\uFF0E", "\u201B\uFF0E"}, NameCase{"\u2205", "\u201B\u2205"},
                                           NameCase{"it\u201Bs", "it\u201B\u201Bs"},  // a literal quote is quoted
                                           NameCase{"\u201B42", "\u201B\u201B42"},    // and never reads as a marker
                                           NameCase{"a\xFF"
                                                    "b",
                                                    "a\xFF"
                                                    "b"}));  // stray bytes pass through

TEST(HostNameCodec, MarkedNamesKeepTheExtensionAndDecodeToTheServiceName) {
    const auto marked = HostNameCodec::marked(HostNameCodec::encode("rapport.pdf"), "42");
    EXPECT_EQ(marked, "rapport\u201B42.pdf");
    EXPECT_EQ(HostNameCodec::decode(marked), "rapport.pdf");
    EXPECT_NE(marked, HostNameCodec::marked("rapport.pdf", "43"));
    // A tag that is not plain ASCII is folded, never copied into the name.
    const auto folded = HostNameCodec::marked("a", "../x y");
    EXPECT_TRUE(HostNameCodec::isUsable(folded));
    EXPECT_EQ(HostNameCodec::decode(folded), "a");
}

TEST(HostNameCodec, LongNamesAreShortenedToFitAndKeepTheirExtension) {
    const std::string longName = std::string(300, 'x') + ".pdf";
    const auto encoded = HostNameCodec::encode(longName);
    EXPECT_FALSE(HostNameCodec::isUsable(encoded));
    const auto marked = HostNameCodec::marked(encoded, "7");
    EXPECT_TRUE(HostNameCodec::isUsable(marked));
    EXPECT_TRUE(marked.ends_with("\u201B7.pdf"));

    // Multi-byte characters and quoted pairs are never cut in half.
    const std::string quoted = std::string(200, 'y') + std::string(30, '\0') + "\uFF0F\uFF0F";
    const auto shortened = HostNameCodec::marked(HostNameCodec::encode(quoted), "9");
    EXPECT_TRUE(HostNameCodec::isUsable(shortened));
    const auto decoded = HostNameCodec::decode(shortened);
    EXPECT_TRUE(quoted.starts_with(decoded)) << decoded.size();
}

TEST(HostNameCodec, UsableNames) {
    EXPECT_TRUE(HostNameCodec::isUsable("a"));
    EXPECT_TRUE(HostNameCodec::isUsable(std::string(255, 'a')));
    for (const auto& bad : {""s, "."s, ".."s, "a/b"s, "a\0b"s, std::string(256, 'a')})
        EXPECT_FALSE(HostNameCodec::isUsable(bad)) << bad;
}

}  // namespace
