#pragma once
// A keyring held in memory, for tests: the same matching rules as the real
// one, plus scripted statuses so a test can make any operation fail with any
// status, and a lock: while locked, every item reads and writes as
// interactionNotAllowed (a locked keyring cannot tell that an item is
// missing either), and unlock() answers as the prompt is set to answer
// (dismissed unless told otherwise; accepted unlocks). announceChange() calls
// the readability observers, as the service's signals would. Its own lock:
// any thread.

#include "Platform/Keyring/Keyring.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace platform::keyring {

class InMemoryKeyring final : public Keyring {
public:
    enum class Operation { copy, add, update, remove, unlock };

    CopyResult copy(const ItemQuery& query) override;
    Status add(const ItemQuery& query, const std::string& data) override;
    Status update(const ItemQuery& query, const std::string& data) override;
    Status remove(const ItemQuery& query) override;
    Status unlock(const ItemQuery& query, std::stop_token stop) override;
    Subscription observeReadability(std::function<void()> changed) override;

    void setLocked(bool locked);
    // What unlock() answers while locked: success unlocks; anything else keeps it locked.
    void setPromptAnswer(Status answer);
    // Calls every readability observer on this thread.
    void announceChange();

    // From now on the operation answers `result` without touching the items.
    void script(Operation operation, Status result);
    void clearScripts();

    // Direct access for assertions, bypassing scripts.
    std::optional<std::string> stored(const ItemQuery& query) const;
    std::size_t itemCount() const;
    int calls(Operation operation) const;

private:
    using Key = std::tuple<std::string, std::string, std::optional<std::string>>;
    static Key keyOf(const ItemQuery& query);
    std::optional<Status> scripted(Operation operation);

    // Under mutex_: the status a locked keyring gives instead of touching an item.
    std::optional<Status> lockedStatus() const;

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::map<Operation, Status> scripts_;
    std::map<Operation, int> calls_;
    bool locked_ = false;
    Status promptAnswer_ = status::userCanceled;
    // Held while observers are called, so an ended subscription is never called again.
    std::mutex observersMutex_;
    std::map<int, std::function<void()>> observers_;
    int nextObserver_ = 0;
};

}  // namespace platform::keyring
