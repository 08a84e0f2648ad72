#pragma once
// The Drive host's saves that the service does not have yet, and the senders
// that hand them to the extension in the background: the host is a local
// copy of the Drive that the service catches up with. One save per file holds
// its newest version (a newer one replaces an older one not yet sent), where
// the file is to be, or that it is to go; it is durable here (PendingSaves)
// before the close that made it returns, and the mount shows it until the
// service has it.
//
// A save goes through these states: pending (waiting for its turn, a back-off,
// or, held, for the programs writing its file to close it); sending (one
// sender has it); then sent (gone, the file shows the service's item), tried
// again later (no answer, a server error: a capped back-off with jitter,
// again at once when the service answers again, after a restart too), or
// refused for good (its contents moved to the unsent files folder, the user
// told; the file shows the service's state again). Older saves go first.
//
// Threads: any; its own lock guards the saves, and the tree's local marks are
// changed under it (lock order: saves, then tree), so a node is local exactly
// while a save holds it. Senders are threads of their own (start(), stop()),
// calling the extension and the hooks without the lock.

#include "Platform/FileProvider/Domains/PendingSaves.h"
#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"
#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostNotices.h"
#include "Platform/FileProvider/Host/HostStagedFile.h"
#include "Platform/FileProvider/Host/HostTree.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace platform::fileprovider {

class HostSaves {
public:
    using Inode = HostTree::Inode;
    struct Timing {
        // A save waits this long after its last change before it is sent: an
        // editor's temporary file renamed at once, or quick saves of one file,
        // then cost the service nothing.
        std::chrono::milliseconds settle{std::chrono::seconds(1)};
        // Back-off after failed tries: doubling from `first` up to `longest`.
        std::chrono::milliseconds first{std::chrono::seconds(2)};
        std::chrono::milliseconds longest{std::chrono::minutes(5)};
    };
    // Where a file's first save goes: its item (none for a new file), the
    // version its contents were made from, its folder and name on the service,
    // and its place in the mount.
    struct Place {
        ItemIdentifier identifier;
        ItemVersion baseVersion;
        ItemIdentifier parent;
        std::string name;
        std::string drivePath;
    };
    struct Hooks {
        // The service took `contents` as `item`'s: kept as the item's, before any node stops showing its save.
        std::function<void(const ItemPointer& item, const std::filesystem::path& contents)> taken;
        // The service has the save of `inode` (0: on no node any more) as `item` (after a conflict, with
        // its own contents). Called without the lock.
        std::function<void(Inode inode, const ItemPointer& item)> sent;
        // The node shows the service's contents again (a refusal, a conflict).
        std::function<void(Inode inode)> contentsReverted;
    };
    // A save kept from an earlier run, on no node yet.
    struct Unplaced {
        std::string id;
        ItemIdentifier identifier;
        ItemIdentifier parent;
        std::string name;
    };

    // Loads the saves kept in `folder`; contents no record names (a save cut
    // short) go to the unsent files folder of `mountpoint`.
    HostSaves(PendingSaves folder, std::filesystem::path mountpoint, const std::unique_ptr<HostTree>& tree,
              HostNotices& notices, Timing timing, int senders = 4);
    ~HostSaves();
    HostSaves(const HostSaves&) = delete;
    HostSaves& operator=(const HostSaves&) = delete;

    // --- the file system's side; each keeps the tree's local marks in step
    // Makes `file` (flushed to the disk by the caller) the newest version of
    // `inode`, durable on return unless `durable` is false (then at sync()). An errno.
    int save(Inode inode, const Place& place, const std::shared_ptr<HostStagedFile>& file, bool durable = true);
    // The version `inode` shows, when a save holds one (held while the caller uses it).
    std::shared_ptr<HostStagedFile> contents(Inode inode) const;
    bool holds(Inode inode) const;
    // Programs write `inode`: its save is not sent until the last lets go.
    void hold(Inode inode);
    void letGo(Inode inode);
    // Moves the file, which a save holds, into `folder` as `localName` (`parent` and `name` on the service):
    // its save follows it. False, and nothing moved, when no save holds it (any more).
    bool moved(Inode inode, Inode folder, const std::string& localName, const ItemIdentifier& parent,
               const std::string& name);
    // The file was deleted here: what the service has of it goes too.
    void removed(Inode inode);
    // `source` was renamed over `target` (in `targetPlace`'s folder, under its
    // name), whose item it now stands for: its version, if any, becomes that
    // item's newest; what the service has of the source goes.
    void replaced(Inode source, Inode target, Place targetPlace);
    // The service's item is to go (a file replaced here was set aside there).
    void deleteLater(const ItemIdentifier& identifier, const ItemVersion& version, const std::string& drivePath);
    // Saves kept, whatever their state.
    std::size_t count() const;
    // Waits, at most `deadline`, until no save is to leave or take `name` in `parent` on the service, so that
    // a change made there directly comes after them. False when one still is.
    bool waitUntilFree(const ItemIdentifier& parent, const std::string& name, std::chrono::milliseconds deadline);
    // The same for every place inside `folder` on the service (it is to be deleted there).
    bool waitUntilLeft(const ItemIdentifier& folder, std::chrono::milliseconds deadline);

    // Saves kept from an earlier run that no node shows yet, and the node one is given.
    std::vector<Unplaced> unplaced() const;
    // False when the save is gone (sent meanwhile) or placed already.
    bool place(const std::string& id, Inode inode);

    // --- the senders
    void start(HostExtensionCalls& calls, Hooks hooks);
    // Senders end (the host cancels their calls first); what is pending stays for the next run.
    void stop();
    // The service answered a call: saves waiting for it are tried at once.
    void serviceAnswered();
    // Every save's record and contents made durable at once.
    void sync();

private:
    struct Save {
        PendingSave record;
        std::shared_ptr<HostStagedFile> version;  // the contents to send; none: nothing but the record's place
        Inode inode = 0;                          // the node showing it; 0: none
        bool sending = false;
        int attempts = 0;  // failed tries in a row
        std::chrono::steady_clock::time_point notBefore{};  // after a failed try, or its last change settles
        // When it took the place it is to go to (a sequence number): a save that left that place on the service
        // earlier goes first.
        std::uint64_t placedAt = 0;
    };
    // What a save touches on the service (its item, the place it has there, the place it is to go to), each
    // with the moment from which it counts: of two saves touching one, the earlier goes first.
    struct Key {
        std::string what;
        std::uint64_t since = 0;
    };
    static std::vector<Key> keysOf(const Save& save);
    // No earlier save touches what this one does.
    bool free(const std::string& id, const Save& save) const;
    // Saves with something to send, sending or not.
    std::size_t pendingCount() const;
    bool waitUntilNone(const std::function<bool(const std::string& key)>& touches, std::chrono::milliseconds deadline);
    enum class Kind { none, create, modify, remove };
    struct Send {
        std::string id;
        Kind kind = Kind::none;
        PendingSave record;
        ItemFields fields;
        std::shared_ptr<HostStagedFile> version;
    };

    static Kind kindOf(const Save& save, ItemFields& fields);
    bool held(const Save& save) const;
    // The next save ready to send (lowest sequence, none before it touching the same), marked sending; none
    // after `stop`.
    std::optional<Send> next(std::stop_token stop);
    void send(HostExtensionCalls& calls, Send send);
    void sent(Send& send, const HostExtensionCalls::Changed& changed);
    void failed(Send& send, const HostExtensionCalls::Changed& changed);
    void run(HostExtensionCalls& calls, std::stop_token stop);

    // Under the lock.
    Save& saveOf(Inode inode, const Place& place);
    void write(const std::string& id, Save& save, bool durable);  // throws
    void writeOrLog(const std::string& id, Save& save);
    void forget(const std::string& id);
    // A save deleting its item from the service hides it from the service's listings until it has.
    void gone(const Save& save, bool gone);
    void unlinkNode(Save& save);
    // A change of the save: it goes after the others, once it settles.
    void touch(Save& save);
    void wake() {
        ++wakeups_;
        changed_.notify_all();
    }
    std::chrono::milliseconds delayAfter(int attempts, std::optional<std::chrono::seconds> retryAfter);

    PendingSaves folder_;
    UnsentFilesFolder unsent_;
    const std::unique_ptr<HostTree>& tree_;
    HostNotices& notices_;
    const Timing timing_;
    const int senderCount_;
    Hooks hooks_;

    mutable std::mutex mutex_;  // guards the members below
    std::condition_variable_any changed_;
    std::map<std::string, Save> saves_;  // by id
    std::map<Inode, std::string> byInode_;
    std::map<Inode, int> writers_;
    std::uint64_t sequence_ = 0;
    std::uint64_t wakeups_ = 0;  // the senders look again when it changes
    std::minstd_rand jitter_{std::random_device{}()};
    std::vector<std::jthread> senders_;
};

}  // namespace platform::fileprovider
