#pragma once
// Reads the API key from the keyring item that the application writes (the
// contract's key service, account and access group), falling back to
// the item without access group when there is no shared item (a shared item
// that cannot be read, locked for instance, is the answer: as the application
// does, and so the log gives its status). The reader logs (category "drive") when it
// starts finding no key, with the items the extension can see, and when a key
// is found again; reads that change nothing log nothing, so a signed-out Drive
// does not log at every request. Its only state is atomic: any thread.

#include "Platform/Keyring/Keyring.h"
#include "Vennacor/APIKeySource.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vennacor {

class KeyringAPIKeySource final : public APIKeySource {
public:
    explicit KeyringAPIKeySource(std::shared_ptr<platform::keyring::Keyring> keyring);

    std::optional<std::string> loadAPIKey() override;

    // "status=N items=[...]": the key items this process can see, for the log.
    std::string visibleKeychainGroups();
    // "service@group", "?" standing for a missing value.
    static std::string describeKeychainItem(const std::optional<std::string>& service,
                                            const std::optional<std::string>& accessGroup);

private:
    std::shared_ptr<platform::keyring::Keyring> keyring_;
    std::atomic<bool> lackingKey_{false};
};

}  // namespace vennacor
