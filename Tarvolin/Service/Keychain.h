#pragma once
// The keyring items that hold the API key. The shared item (the contract's
// key service and access group, the account given) is the one the extension
// reads; the older item has the same service and account and no access group,
// and is only read, moved and deleted. The data is the key's UTF-8 text.
// Stateless over its keyring; calls block; any thread.

#include "Platform/Keyring/Keyring.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvolin {

class Keychain {
public:
    using Status = platform::keyring::Status;
    using ItemQuery = platform::keyring::ItemQuery;

    explicit Keychain(platform::keyring::Keyring& keyring) : keyring_(keyring) {}

    static ItemQuery legacyQuery(std::string_view account);
    static ItemQuery sharedQuery(std::string_view account);

    // What a read of a key item found: a key (success); no key (itemNotFound:
    // no such item, or data that is not UTF-8); or a keyring that could not be
    // read (locked, its prompt dismissed, its service absent, a time-out),
    // with its status.
    struct Lookup {
        Status status = platform::keyring::status::itemNotFound;
        std::optional<std::string> key;
        bool unreadable() const {
            return status != platform::keyring::status::success && status != platform::keyring::status::itemNotFound;
        }
    };
    Lookup lookUp(const ItemQuery& query) const;
    // The stored key; nullopt for every failure, also for data that is not UTF-8.
    std::optional<std::string> read(const ItemQuery& query) const;

    // The key of the shared item or, when there is no such item, of the older
    // item, which is then moved into the shared item (the save's status is
    // ignored). A shared item that cannot be read is not passed over: the
    // answer is then the keyring's.
    Lookup storedKey(std::string_view account);

    // Asks the keyring to unlock the shared item, else the older one (its
    // prompt); see Keyring::unlock.
    Status unlock(std::string_view account, std::stop_token stop);
    // See Keyring::observeReadability.
    platform::Subscription observeReadability(std::function<void()> changed);

    // Writes the key into the shared item (replacing its data, or adding it),
    // and only once that succeeded deletes the older item, so a failed save
    // never loses the key that was stored. Returns the write's status.
    Status save(const std::string& key, std::string_view account);

    // The status of a read of the shared item: success, itemNotFound or the keyring's failure.
    Status status(std::string_view account) const;

    // Deletes the older item, then the shared item; missing items are no error.
    void deleteItems(std::string_view account);

private:
    platform::keyring::Keyring& keyring_;
};

}  // namespace tarvolin
