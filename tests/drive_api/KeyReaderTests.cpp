/*
 * Reads the Drive's API key from an in-memory keyring and checks three things together: the key
 * returned, how many times the keyring was asked, and what was logged. Items are stored under one
 * of two queries that differ only in their group, then loadAPIKey() is called on a source built
 * over that keyring. The number of copies shows which path a read took, since a failed read is
 * followed by a diagnostic that asks the keyring again. The last test keeps one source through
 * several reads, because whether a line is logged depends on how the read before it ended.
 */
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
        bool locked;
        std::optional<std::string> expected;
        // Copies made by one loadAPIKey(), diagnostic included. With no item it is two reads and
        // two for the diagnostic, 4; with a locked item the second read is left out, which makes
        // 3.
        int copies;
        std::optional<std::string> logged;  // the status of the failed read, when one is logged
    };
    // Data that is not UTF-8 gives no key, yet it counts as an item found: one copy, no second
    // read and no failure logged.
    const Case cases[] = {
        {"shared item", "k-shared", "k-old", false, "k-shared", 1, std::nullopt},
        {"only the item without group", std::nullopt, "k-old", false, "k-old", 2, std::nullopt},
        {"data that is not UTF-8", std::string("\xff\xfe"), std::nullopt, false, std::nullopt, 1, std::nullopt},
        {"no item", std::nullopt, std::nullopt, false, std::nullopt, 4, "-25300"},  // two reads, then the diagnostic
        // Locked: the older item is not read in its place, and the log says locked rather than missing.
        {"a locked shared item", "k-shared", "k-old", true, std::nullopt, 3, "-25308"},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<keyring::InMemoryKeyring>();
        if (c.sharedData) store->add(shared, *c.sharedData);
        if (c.plainData) store->add(withoutGroup, *c.plainData);
        // Locked only after the items are stored, so the row is about items that exist and cannot
        // be read.
        store->setLocked(c.locked);
        // A new sink for each row, so a line logged by an earlier row cannot satisfy this one.
        platform::log::CapturingSink log;
        KeyringAPIKeySource source(store);
        EXPECT_EQ(source.loadAPIKey(), c.expected) << c.name;
        EXPECT_EQ(store->calls(keyring::InMemoryKeyring::Operation::copy), c.copies) << c.name;
        EXPECT_EQ(log.contains("Keychain read failed: " + c.logged.value_or("")), c.logged.has_value()) << c.name;
        EXPECT_EQ(log.contains("Visible keychain groups: status=" + c.logged.value_or("")), c.logged.has_value())
            << c.name;
    }
}

TEST(KeyringAPIKeySource, DescribesItemsWithQuestionMarksForMissingValues) {
    EXPECT_EQ(KeyringAPIKeySource::describeKeychainItem("assevro.mac", std::nullopt), "assevro.mac@?");
    EXPECT_EQ(KeyringAPIKeySource::describeKeychainItem(std::nullopt, std::nullopt), "?@?");
    auto store = std::make_shared<keyring::InMemoryKeyring>();
    store->add(withoutGroup, "k");
    // An item stored without a group is still listed, with a question mark in the group's place.
    EXPECT_EQ(KeyringAPIKeySource(store).visibleKeychainGroups(), R"(status=0 items=["assevro.mac@?"])");
}

// A signed-out Drive reads no key at every request: only the change is logged.
TEST(KeyringAPIKeySource, LogsWhenTheKeyGoesMissingAndWhenItComesBackNotAtEveryRead) {
    auto store = std::make_shared<keyring::InMemoryKeyring>();
    KeyringAPIKeySource source(store);
    platform::log::CapturingSink log;
    // Counts over the whole log since the sink was made, so the numbers expected below add up from
    // one stage to the next.
    const auto lines = [&](std::string_view text) {
        int count = 0;
        for (const auto& line : log.lines()) count += line.message.find(text) != std::string::npos;
        return count;
    };
    for (int read = 0; read < 3; ++read) EXPECT_EQ(source.loadAPIKey(), std::nullopt);
    EXPECT_EQ(lines("Keychain read failed: -25300"), 1);
    EXPECT_EQ(lines("Visible keychain groups: "), 1);

    // The item is added under a source that already exists: it must ask the keyring again at each
    // read, not remember that there was no key.
    store->add(shared, "k");
    for (int read = 0; read < 3; ++read) EXPECT_EQ(source.loadAPIKey(), "k");
    EXPECT_EQ(lines("Keychain read succeeded again"), 1);

    store->remove(shared);
    for (int read = 0; read < 2; ++read) EXPECT_EQ(source.loadAPIKey(), std::nullopt);
    // The second loss is a change of its own, so its line is logged once more: 1 before, 2 now,
    // however many reads follow.
    EXPECT_EQ(lines("Keychain read failed: -25300"), 2);
    EXPECT_EQ(lines("Keychain read succeeded again"), 1);
}
