#pragma once
// The keyring items that hold the API key. The shared item (service
// "assevro.mac", account "apiKey", access group
// "QX7T4KW2PZ.fr.varnell.Tarvolin.shared") is the one the extension reads;
// the older item has the same service and account and no access group, and
// is only read, moved and deleted. The data is the key's UTF-8 text.
// Stateless over its keyring; calls block; any thread.

#include "Platform/Keyring/Keyring.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarvolin {

class Keychain {
public:
    using Status = platform::keyring::Status;
    using ItemQuery = platform::keyring::ItemQuery;

    static constexpr std::string_view service = "assevro.mac";
    static constexpr std::string_view accessGroup = "QX7T4KW2PZ.fr.varnell.Tarvolin.shared";
    static constexpr std::string_view apiKeyAccount = "apiKey";

    explicit Keychain(platform::keyring::Keyring& keyring) : keyring_(keyring) {}

    static ItemQuery legacyQuery(std::string_view account);
    static ItemQuery sharedQuery(std::string_view account);

    // The stored key; nullopt for every failure, also for data that is not UTF-8.
    std::optional<std::string> read(const ItemQuery& query) const;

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
