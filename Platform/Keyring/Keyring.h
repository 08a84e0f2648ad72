#pragma once
// Generic-password items of the user's keyring, told apart by three
// attributes: service, account and access group. An item without the
// access-group attribute is the older kind. Statuses keep the numbers of the
// original platform's keychain, because user texts show them. A read never
// asks the user anything: a locked item reads as interactionNotAllowed until
// unlock() (the keyring's own prompt) or the user elsewhere unlocks it.
// Implementations are safe to call from any thread; calls block.

#include "Platform/Concurrency/Observed.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::keyring {

using Status = std::int32_t;

namespace status {
inline constexpr Status success = 0;
inline constexpr Status itemNotFound = -25300;
inline constexpr Status duplicateItem = -25299;
inline constexpr Status notAvailable = -25291;           // no keyring service reachable
inline constexpr Status interactionNotAllowed = -25308;  // locked: unlocking was not asked, or refused
inline constexpr Status userCanceled = -128;             // the unlock prompt was dismissed
inline constexpr Status param = -50;                     // a malformed query
inline constexpr Status internalComponent = -2070;       // any other keyring failure
}  // namespace status

// Names one item. `accessGroup` absent means the item carries no
// access-group attribute (it does not match items that have one).
struct ItemQuery {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
    bool operator==(const ItemQuery&) const = default;
};

struct CopyResult {
    Status status = status::itemNotFound;
    std::optional<std::string> data;  // the secret's bytes when status is success
};

class Keyring {
public:
    virtual ~Keyring() = default;
    // The data of the one matching item; never prompts.
    virtual CopyResult copy(const ItemQuery& query) = 0;
    // Adds an item; duplicateItem when one matches already.
    virtual Status add(const ItemQuery& query, const std::string& data) = 0;
    // Replaces the data of the matching item; itemNotFound when there is none.
    virtual Status update(const ItemQuery& query, const std::string& data) = 0;
    // Deletes every matching item; itemNotFound when there is none.
    virtual Status remove(const ItemQuery& query) = 0;

    // Asks the keyring to unlock the matching items, with its own prompt, and
    // waits for the answer (a stop dismisses the prompt): success once none is
    // locked, userCanceled when the prompt was dismissed, itemNotFound when
    // nothing matches.
    virtual Status unlock(const ItemQuery& query, std::stop_token stop) = 0;

    // Calls `changed`, on a thread of the keyring's, whenever an item that
    // could not be read may have become readable: the keyring's service came
    // onto the bus, or one of its collections changed (was unlocked). Ending
    // the subscription waits for a call in progress.
    virtual Subscription observeReadability(std::function<void()> changed) = 0;
};

}  // namespace platform::keyring
