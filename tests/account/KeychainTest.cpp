// The key items: the rules of the helper on the in-memory keyring, the save
// that never loses a stored key, and a round trip on a real Secret Service.

#include "Contract/TarvolinContract.h"
#include "Platform/Keyring/SecretServiceKeyring.h"
#include "Tarvolin/Service/Keychain.h"
#include "tests/support/InMemoryKeyring.h"
#include "tests/support/SecretServiceControl.h"

#include <gtest/gtest.h>

namespace {

using platform::keyring::InMemoryKeyring;
using tarvolin::Keychain;
namespace status = platform::keyring::status;

const std::string account(contract::keyAccount);

class KeychainTest : public ::testing::Test {
protected:
    // Declared before the keychain built on it, since members are built in this order and
    // destroyed in reverse.
    InMemoryKeyring keyring;
    Keychain keychain{keyring};
    // The two queries share service and account; the access group alone tells the items apart.
    Keychain::ItemQuery shared = Keychain::sharedQuery(account);
    Keychain::ItemQuery legacy = Keychain::legacyQuery(account);
};

TEST_F(KeychainTest, QueriesNameTheSharedAndTheOlderItem) {
    // The strings are written out in full, so a changed name fails here; keys already stored under
    // the old name would no longer be found.
    EXPECT_EQ(shared, (Keychain::ItemQuery{"assevro.mac", "apiKey", "QX7T4KW2PZ.fr.varnell.Tarvolin.shared"}));
    EXPECT_EQ(legacy, (Keychain::ItemQuery{"assevro.mac", "apiKey", std::nullopt}));
}

TEST_F(KeychainTest, OnlyTheOlderItemIsReadAndMovedBySaving) {
    keyring.add(legacy, "key-old");
    // read looks only at the item it is given and does not fall back to the older one; trying both
    // is up to the caller.
    EXPECT_EQ(keychain.read(shared), std::nullopt);
    auto key = keychain.read(legacy);
    ASSERT_EQ(key, "key-old");
    EXPECT_EQ(keychain.save(*key, account), status::success);
    EXPECT_EQ(keyring.stored(shared), "key-old");
    EXPECT_EQ(keyring.stored(legacy), std::nullopt);
    // One item left means the key was moved, not copied.
    EXPECT_EQ(keyring.itemCount(), 1u);
}

TEST_F(KeychainTest, BothItemsPresentTheSharedOneWinsAndTheOlderStays) {
    keyring.add(legacy, "key-old");
    keyring.add(shared, "key-new");
    EXPECT_EQ(keychain.read(shared), "key-new");
    // Reading changes nothing: the older item goes only when a key is saved or the items are
    // deleted.
    EXPECT_EQ(keyring.stored(legacy), "key-old");
}

TEST_F(KeychainTest, DataThatIsNotUTF8ReadsAsNoKey) {
    // In turn: bytes that never occur in UTF-8, a two-byte sequence cut after its first byte, an
    // overlong form of the slash, and an encoded surrogate (U+D800).
    for (std::string bad :
         {std::string("\xff\xfe"), std::string("ab\xc3"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80")}) {
        // update needs a stored item, so the first round falls through to add and the later rounds
        // replace its data.
        if (keyring.update(shared, bad) == status::itemNotFound) keyring.add(shared, bad);
        EXPECT_EQ(keychain.read(shared), std::nullopt) << testing::PrintToString(bad);
    }
    // The same item reads again once its bytes are valid, so the refusal depends on the data
    // alone.
    keyring.update(shared, "cl\xc3\xa9");  // é
    EXPECT_EQ(keychain.read(shared), "cl\xc3\xa9");
}

TEST_F(KeychainTest, SavingTwiceLeavesOneSharedItemWithTheSecondKey) {
    EXPECT_EQ(keychain.save("first", account), status::success);
    // The second save has to update the item already there, since adding it again would be refused
    // as a duplicate.
    EXPECT_EQ(keychain.save("second", account), status::success);
    EXPECT_EQ(keyring.stored(shared), "second");
    EXPECT_EQ(keyring.itemCount(), 1u);
}

TEST_F(KeychainTest, DeletingWhenNothingIsStoredDoesNothing) {
    // Missing items are no error, which the Secret Service tests below rely on when they clear the
    // keyring before they start.
    keychain.deleteItems(account);
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(KeychainTest, StatusFollowsSaveAndDelete) {
    EXPECT_EQ(keychain.status(account), status::itemNotFound);
    keychain.save("key", account);
    EXPECT_EQ(keychain.status(account), status::success);
    // An older item is put beside the shared one, so the count of zero shows that one call deletes
    // both.
    keyring.add(legacy, "old");
    keychain.deleteItems(account);
    EXPECT_EQ(keychain.status(account), status::itemNotFound);
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(KeychainTest, StatusReportsTheKeyringsFailure) {
    keyring.add(shared, "key");
    keyring.script(InMemoryKeyring::Operation::copy, status::interactionNotAllowed);
    // status passes on the keyring's own code, while read turns every failure into no key. A
    // caller that must tell a locked keyring from a missing key cannot use read for it.
    EXPECT_EQ(keychain.status(account), status::interactionNotAllowed);
    EXPECT_EQ(keychain.read(shared), std::nullopt);
}

// A failed write keeps whatever key was stored and reports the status.
TEST_F(KeychainTest, AFailedSaveLosesNoStoredKey) {
    struct Case {
        const char* name;
        bool sharedStored;
        InMemoryKeyring::Operation failing;
    };
    // Whether a shared item is stored decides which write save makes: add without one, update with
    // one. Each row makes that very write fail.
    for (auto [name, sharedStored, failing] :
         {Case{"add fails, older item kept", false, InMemoryKeyring::Operation::add},
          Case{"update fails, shared item kept", true, InMemoryKeyring::Operation::update}}) {
        // Each row has a keyring of its own, so items and scripted failures do not reach the next
        // row.
        InMemoryKeyring ring;
        Keychain chain{ring};
        ring.add(legacy, "old");
        if (sharedStored) ring.add(shared, "current");
        // The failure is scripted after the items are stored; earlier, it would also hit the adds
        // that prepare the row.
        ring.script(failing, status::notAvailable);
        EXPECT_EQ(chain.save("new", account), status::notAvailable) << name;
        // save removes the older item only after its write has succeeded, so a failed write leaves
        // the old key in place.
        EXPECT_EQ(ring.stored(legacy), "old") << name;
        EXPECT_EQ(ring.stored(shared), sharedStored ? std::optional<std::string>("current") : std::nullopt) << name;
    }
}

// MARK: The real Secret Service on the test run's private bus

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::keyring::SecretServiceKeyring::isAvailable())
            GTEST_SKIP() << "no Secret Service on the session bus (run under tests/account/with-secret-service.sh)";
        // Unlike the in-memory keyring, this one outlives the test, and a key left by an earlier
        // run would break the first expectations.
        keychain.deleteItems(account);
    }
    // Googletest calls this even after a failed test or a skipped set-up.
    void TearDown() override { keychain.deleteItems(account); }

    platform::keyring::SecretServiceKeyring keyring{std::string(contract::keyringSchema)};
    Keychain keychain{keyring};
    Keychain::ItemQuery shared = Keychain::sharedQuery(account);
    Keychain::ItemQuery legacy = Keychain::legacyQuery(account);
};

TEST_F(SecretServiceTest, KeyRoundTrip) {
    EXPECT_EQ(keychain.status(account), status::itemNotFound);
    EXPECT_EQ(keychain.save("key-round-trip", account), status::success);
    EXPECT_EQ(keychain.status(account), status::success);
    EXPECT_EQ(keychain.read(shared), "key-round-trip");
    // The item exists by now, so this save replaces its data where the first one created it.
    EXPECT_EQ(keychain.save("key-second", account), status::success);
    EXPECT_EQ(keychain.read(shared), "key-second");
    keychain.deleteItems(account);
    EXPECT_EQ(keychain.status(account), status::itemNotFound);
    EXPECT_EQ(keychain.read(shared), std::nullopt);
}

TEST_F(SecretServiceTest, TheOlderItemIsToldApartByTheMissingAccessGroup) {
    // A Secret Service search matches items that have at least the attributes asked for. A plain
    // search for the older item, which lacks the access group, would therefore match the shared
    // one too, and the keyring has to tell them apart.
    ASSERT_EQ(keyring.add(legacy, "key-old"), status::success);
    EXPECT_EQ(keychain.read(shared), std::nullopt);
    EXPECT_EQ(keychain.read(legacy), "key-old");

    ASSERT_EQ(keyring.add(shared, "key-new"), status::success);
    EXPECT_EQ(keychain.read(shared), "key-new");
    EXPECT_EQ(keychain.read(legacy), "key-old");
    // The older item did not count as a duplicate of the shared one, but a second shared item
    // does, and the refused add leaves the stored key unchanged.
    EXPECT_EQ(keyring.add(shared, "again"), status::duplicateItem);

    // Removing the older item leaves the shared one alone, and saving moves the key.
    EXPECT_EQ(keyring.remove(legacy), status::success);
    EXPECT_EQ(keychain.read(shared), "key-new");
    // The older item is put back so that the save has something to clear away.
    keyring.add(legacy, "key-old");
    EXPECT_EQ(keychain.save("key-moved", account), status::success);
    EXPECT_EQ(keyring.copy(legacy).status, status::itemNotFound);
    EXPECT_EQ(keychain.read(shared), "key-moved");
}

TEST_F(SecretServiceTest, BytesThatAreNotUTF8ReadAsNoKey) {
    // The length is given because the data contains a zero byte, at which a plain literal would
    // end after one byte.
    ASSERT_EQ(keyring.add(shared, std::string("\xff\x00\xfe", 3)), status::success);
    auto copied = keyring.copy(shared);
    // The keyring returns the bytes unchanged, zero included; it is the keychain that refuses
    // them.
    EXPECT_EQ(copied.data, std::string("\xff\x00\xfe", 3));
    EXPECT_EQ(keychain.read(shared), std::nullopt);
}

// Locked, the keyring reads without asking anything: a stored item reads as locked, and so does
// a missing one, since a locked collection may hide it; unlocked, each reads as it is.
TEST_F(SecretServiceTest, ALockedCollectionIsReadWithoutAPromptAndCannotSayAnItemIsMissing) {
    if (!testsupport::SecretServiceControl::available()) GTEST_SKIP() << "the test bus's keyring password is unknown";
    ASSERT_EQ(keyring.add(shared, "key-locked"), status::success);
    ASSERT_TRUE(testsupport::SecretServiceControl::lockDefaultCollection());
    // The destructor unlocks the collection even when an ASSERT leaves the test early, and it runs
    // before TearDown, whose deletion then finds the collection open.
    struct Unlock {
        ~Unlock() { testsupport::SecretServiceControl::unlockDefaultCollection(); }
    } unlockAtEnd;
    EXPECT_EQ(keyring.copy(shared).status, status::interactionNotAllowed);
    EXPECT_EQ(keyring.copy(legacy).status, status::interactionNotAllowed);
    EXPECT_EQ(keychain.storedKey(account).status, status::interactionNotAllowed);
    // No one answers the prompt here: it is dismissed.
    EXPECT_EQ(keychain.unlock(account, {}), status::userCanceled);
    // A dismissed prompt leaves the collection as it was.
    EXPECT_TRUE(testsupport::SecretServiceControl::defaultCollectionLocked());

    ASSERT_TRUE(testsupport::SecretServiceControl::unlockDefaultCollection());
    EXPECT_EQ(keyring.copy(shared).data, std::optional<std::string>("key-locked"));
    // Only now can the keyring say that the older item is missing; locked, it gave the same status
    // for both.
    EXPECT_EQ(keyring.copy(legacy).status, status::itemNotFound);
}

}  // namespace
