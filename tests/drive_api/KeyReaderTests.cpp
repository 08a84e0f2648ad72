#include "Platform/Log/Log.h"
#include "Vennacor/KeyringAPIKeySource.h"
#include "tests/support/InMemoryKeyring.h"

#include <gtest/gtest.h>

using namespace vennacor;
namespace keyring = platform::keyring;

namespace {

const keyring::ItemQuery shared{"assevro.mac", "apiKey", std::string("QX7T4KW2PZ.fr.varnell.Tarvolin.shared")};
const keyring::ItemQuery withoutGroup{"assevro.mac", "apiKey", std::nullopt};

}  // namespace

TEST(KeyringAPIKeySource, ReadsTheSharedItemThenTheOneWithoutGroup) {
    struct Case {
        const char* name;
        std::optional<std::string> sharedData;
        std::optional<std::string> plainData;
        std::optional<std::string> expected;
        int copies;
        bool logged;
    };
    const Case cases[] = {
        {"shared item", "k-shared", "k-old", "k-shared", 1, false},
        {"only the item without group", std::nullopt, "k-old", "k-old", 2, false},
        {"data that is not UTF-8", std::string("\xff\xfe"), std::nullopt, std::nullopt, 1, false},
        {"no item", std::nullopt, std::nullopt, std::nullopt, 4, true},  // two reads, then the diagnostic
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<keyring::InMemoryKeyring>();
        if (c.sharedData) store->add(shared, *c.sharedData);
        if (c.plainData) store->add(withoutGroup, *c.plainData);
        platform::log::CapturingSink log;
        KeyringAPIKeySource source(store);
        EXPECT_EQ(source.loadAPIKey(), c.expected) << c.name;
        EXPECT_EQ(store->calls(keyring::InMemoryKeyring::Operation::copy), c.copies) << c.name;
        EXPECT_EQ(log.contains("Keychain read failed: -25300"), c.logged) << c.name;
        EXPECT_EQ(log.contains("Visible keychain groups: status=-25300 items=[]"), c.logged) << c.name;
    }
}

TEST(KeyringAPIKeySource, DescribesItemsWithQuestionMarksForMissingValues) {
    EXPECT_EQ(KeyringAPIKeySource::describeKeychainItem("assevro.mac", std::nullopt), "assevro.mac@?");
    EXPECT_EQ(KeyringAPIKeySource::describeKeychainItem(std::nullopt, std::nullopt), "?@?");
    auto store = std::make_shared<keyring::InMemoryKeyring>();
    store->add(withoutGroup, "k");
    EXPECT_EQ(KeyringAPIKeySource(store).visibleKeychainGroups(), R"(status=0 items=["assevro.mac@?"])");
}

// A signed-out Drive reads no key at every request: only the change is logged.
TEST(KeyringAPIKeySource, LogsWhenTheKeyGoesMissingAndWhenItComesBackNotAtEveryRead) {
    auto store = std::make_shared<keyring::InMemoryKeyring>();
    KeyringAPIKeySource source(store);
    platform::log::CapturingSink log;
    const auto lines = [&](std::string_view text) {
        int count = 0;
        for (const auto& line : log.lines()) count += line.message.find(text) != std::string::npos;
        return count;
    };
    for (int read = 0; read < 3; ++read) EXPECT_EQ(source.loadAPIKey(), std::nullopt);
    EXPECT_EQ(lines("Keychain read failed: -25300"), 1);
    EXPECT_EQ(lines("Visible keychain groups: "), 1);

    store->add(shared, "k");
    for (int read = 0; read < 3; ++read) EXPECT_EQ(source.loadAPIKey(), "k");
    EXPECT_EQ(lines("Keychain read succeeded again"), 1);

    store->remove(shared);
    for (int read = 0; read < 2; ++read) EXPECT_EQ(source.loadAPIKey(), std::nullopt);
    EXPECT_EQ(lines("Keychain read failed: -25300"), 2);
    EXPECT_EQ(lines("Keychain read succeeded again"), 1);
}
