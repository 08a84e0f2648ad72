#pragma once
// The keyring on the freedesktop Secret Service (libsecret): items live in
// the default collection with the attributes "service", "account" and, for
// items of an access group, "access-group"; the items it writes carry the
// schema name it is given. Reads leave locked items locked,
// and find "no such item" only while the default collection is unlocked
// (some services cannot search a locked one); writes and unlock() ask the
// service to unlock (its prompt). The
// service is the one libsecret talks to ($SECRET_SERVICE_BUS_NAME, else
// org.freedesktop.secrets), and its readability is watched on a session bus
// connection of the watch's own. Any thread; calls are serialised and block on
// the session bus.

#include "Platform/Keyring/Keyring.h"

#include <mutex>
#include <string>
#include <utility>

namespace platform::keyring {

class SecretServiceKeyring final : public Keyring {
public:
    explicit SecretServiceKeyring(std::string schemaName) : schemaName_(std::move(schemaName)) {}

    CopyResult copy(const ItemQuery& query) override;
    Status add(const ItemQuery& query, const std::string& data) override;
    Status update(const ItemQuery& query, const std::string& data) override;
    Status remove(const ItemQuery& query) override;
    Status unlock(const ItemQuery& query, std::stop_token stop) override;
    Subscription observeReadability(std::function<void()> changed) override;

    // Whether a Secret Service answers on the session bus.
    static bool isAvailable();

private:
    const std::string schemaName_;
    std::mutex mutex_;
};

}  // namespace platform::keyring
