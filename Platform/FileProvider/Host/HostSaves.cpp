/*
 * Keeps unsent changes of files as records on disk and sends them to the service in the
 * background. The file system's calls change a save under `mutex_`, note it on disk and wake the
 * senders; each sender loops through next(), send() and then sent() or failed(). What a save still
 * has to send is not stored: kindOf() works it out from the wanted and the last sent state, so one
 * save may take several calls before it is forgotten. Calls to the service and the hooks run
 * without the lock, changes to the tree under it.
 */
#include "Platform/FileProvider/Host/HostSaves.h"

#include "Platform/Encoding/Base64.h"
#include "Platform/Encoding/Uuid.h"
#include "Platform/FileProvider/Host/HostSendFailure.h"
#include "Platform/FileProvider/Model/ItemTemplate.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/JsonReader.h"
#include "Platform/Log/Log.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

// A send runs in the background: no program waits on it, only the host's stop
// ends it early. The extension's own time-outs end a silent transfer long before.
constexpr auto sendBound = std::chrono::hours(6);

std::string describe(const PendingSave& record) {
    return "\"" + record.drivePath + "\"" + (record.identifier.empty() ? " (new)" : " (" + record.identifier + ")");
}

// Filesystem exceptions derive from std::system_error, so a full disk reaches the caller as its
// own errno, ENOSPC, rather than as EIO.
int errnoOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().value();
    return EIO;
}

// Writes kept by an earlier version of the host ("Unsent" beside the saves:
// "<id>.json" with Base64 texts beside "<id>.contents") become saves.
void adoptKeptWrites(const fs::path& legacy, const PendingSaves& folder, UnsentFilesFolder& unsent) {
    std::error_code error;
    if (!fs::is_directory(legacy, error)) return;
    const auto text = [](const json::Json& record, std::string_view key) {
        auto bytes = base64::decode(json::readString(record, key));
        if (!bytes) throw json::DecodingError(std::string(key) + " is not Base64");
        return *bytes;
    };
    std::uint64_t sequence = 0;
    for (const auto& entry : fs::directory_iterator(legacy, error)) {
        if (entry.path().extension() != ".contents") continue;
        auto record = entry.path();
        record.replace_extension(".json");
        try {
            const auto read = json::parse(files::readFile(record).value_or(""));
            PendingSave save;
            save.identifier = text(read, "identifier");
            save.parent = text(read, "parent");
            save.name = text(read, "name");
            save.drivePath = save.name;
            save.baseVersion.contentVersion = dataFromText(text(read, "contentVersion"));
            save.baseVersion.metadataVersion = dataFromText(text(read, "metadataVersion"));
            // With an identifier the file is already on the service at this place, so kindOf()
            // finds contents to send and no rename.
            if (!save.identifier.empty()) {
                save.sentParent = save.parent;
                save.sentName = save.name;
            }
            const auto id = entry.path().stem().string();
            save.contents = PendingSaves::contentsName(id, 0);
            save.sequence = ++sequence;
            files::ensurePrivateDirectory(folder.folder());
            fs::rename(entry.path(), folder.contentsPath(save.contents));
            folder.write(id, save, true);
        } catch (const std::exception&) {
            unsent.adopt(entry.path(), "fichier récupéré " + entry.path().stem().string().substr(0, 8),
                         "kept by an earlier version, without a readable record");
        }
    }
    fs::remove_all(legacy, error);
}

// The service said something (even a refusal): a create it answered with a failure made nothing.
bool answered(const std::optional<ProviderError>& failure) { return failure && failure->answer().httpStatus != 0; }

// Wider than the opposite of answered(): a 503 is an answer, so a create it met made nothing, yet
// it still counts here as a service that does not take saves.
bool unanswered(const std::optional<ProviderError>& failure) {
    return !failure || failure->is(FileProviderErrorCode::serverUnreachable) || failure->answer().httpStatus >= 500;
}

}  // namespace

HostSaves::HostSaves(PendingSaves folder, fs::path mountpoint, const std::unique_ptr<HostTree>& tree,
                     HostNotices& notices, Timing timing, int senders)
    : folder_(std::move(folder)),
      unsent_(mountpoint),
      tree_(tree),
      notices_(notices),
      timing_(timing),
      senderCount_(senders) {
    auto log = log::logger("drive");
    // Before load(), so that the adopted writes are read below like other saves.
    adoptKeptWrites(folder_.folder().parent_path() / "Unsent", folder_, unsent_);
    auto records = folder_.load();
    for (const auto& orphan : folder_.orphans(records)) {
        const auto name = "fichier récupéré " + orphan.stem().string().substr(0, 8);
        if (auto landed = unsent_.adopt(orphan, name, "a save cut short"))
            notices_.refused(landed->filename().string(), "Enregistrement interrompu");
    }
    for (auto& [id, record] : records) {
        Save save;
        if (!record.contents.empty()) {
            const auto file = folder_.contentsPath(record.contents);
            if (fs::is_regular_file(file)) {
                save.version = std::make_shared<HostStagedFile>(file);
            } else {
                log->error("The kept save {} has lost its contents", describe(record));
                // The record stays: with an identifier, a rename or deletion can still be sent. A
                // new file without contents has nothing to send, and next() forgets it.
                record.contents.clear();
            }
        }
        // Numbering goes on above the highest kept number, so new changes sort after the kept
        // ones.
        sequence_ = std::max(sequence_, record.sequence);
        save.placedAt = record.sequence;
        save.record = std::move(record);
        saves_.emplace(id, std::move(save));
    }
    if (!saves_.empty()) log->info("{} saves kept from an earlier run are sent", saves_.size());
}

HostSaves::~HostSaves() {
    stop();
    // What is kept is sent by the next run.
    for (auto& [id, save] : saves_)
        if (save.version) save.version->outliveOwners();
}

// --- the file system's side ------------------------------------------------------

HostSaves::Save& HostSaves::saveOf(Inode inode, const Place& place) {
    if (auto found = byInode_.find(inode); found != byInode_.end()) return saves_.at(found->second);
    const auto id = Uuid::random().text();
    Save save;
    save.record.identifier = place.identifier;
    save.record.baseVersion = place.baseVersion;
    save.record.parent = place.parent;
    save.record.name = place.name;
    save.record.drivePath = place.drivePath;
    // An item of the service starts with its sent place equal to its wanted one; a new file has no
    // sent place yet.
    if (!place.identifier.empty()) {
        save.record.sentParent = place.parent;
        save.record.sentName = place.name;
    }
    save.inode = inode;
    byInode_[inode] = id;
    return saves_.emplace(id, std::move(save)).first->second;
}

void HostSaves::write(const std::string& id, Save& save, bool durable) {
    save.record.contents = save.version ? save.version->path().filename().string() : std::string();
    folder_.write(id, save.record, durable);
}

// For callers that report no error: if the disk fails, the change still stands in memory and is
// sent in this run, but a later run would read the older record.
void HostSaves::writeOrLog(const std::string& id, Save& save) {
    try {
        write(id, save, true);
    } catch (const std::exception& error) {
        log::logger("drive")->error("The save of {} could not be noted: {}", describe(save.record), error.what());
    }
}

// Does nothing for a save that is not a deletion or has no identifier yet, so callers need not
// check first.
void HostSaves::gone(const Save& save, bool gone) {
    if (save.record.removed && !save.record.identifier.empty()) tree_->setGone(save.record.identifier, gone);
}

void HostSaves::forget(const std::string& id) {
    // Done while the save still has its identifier. `byInode_` is not touched here, so a save with
    // a node must go through unlinkNode() first.
    if (auto found = saves_.find(id); found != saves_.end()) gone(found->second, false);
    folder_.remove(id);
    saves_.erase(id);
}

void HostSaves::touch(Save& save) {
    // Numbered at its first change not yet sent, which it never goes after; the settling starts again.
    if (!save.record.sequence) save.record.sequence = ++sequence_;
    if (!save.placedAt) save.placedAt = save.record.sequence;
    // The later time wins: with a settle time of 2 s and a retry due in 60 s, a new write leaves
    // the 60 s in place.
    save.notBefore = std::max(save.notBefore, std::chrono::steady_clock::now() + timing_.settle);
}

void HostSaves::unlinkNode(Save& save) {
    if (save.inode) byInode_.erase(save.inode);
    save.inode = 0;
}

int HostSaves::save(Inode inode, const Place& place, const std::shared_ptr<HostStagedFile>& file, bool durable) {
    // The version this one supersedes is deleted once the lock is let go: the senders need not wait for it.
    std::shared_ptr<HostStagedFile> previous;
    std::lock_guard lock(mutex_);
    // Asked before saveOf() makes one: if keeping the file fails, a save made just for this call
    // is removed again, while an older one gets its record and version back.
    const bool fresh = !byInode_.count(inode);
    auto& save = saveOf(inode, place);
    const auto id = byInode_.at(inode);
    const auto before = save.record;
    previous = save.version;
    const auto oldPath = file->path();
    try {
        if (oldPath.parent_path() != folder_.folder()) {
            files::ensurePrivateDirectory(folder_.folder());
            // A new number for each version moved in gives it a file name of its own, so one still
            // being sent is not overwritten.
            file->moveTo(folder_.contentsPath(PendingSaves::contentsName(id, ++sequence_)));
        }
        save.version = file;
        save.record.removed = false;
        touch(save);
        write(id, save, durable);
    } catch (const std::exception& error) {
        log::logger("drive")->error("The save of {} could not be kept: {}", describe(save.record), error.what());
        save.record = before;
        save.version = previous;
        if (fresh) {
            unlinkNode(save);
            saves_.erase(id);
        }
        return errnoOf(error);
    }
    // The tree hears of the save only after its record is written, so a failure above leaves the
    // node as it was.
    tree_->setLocal(inode, true);
    wake();
    return 0;
}

std::shared_ptr<HostStagedFile> HostSaves::contents(Inode inode) const {
    std::lock_guard lock(mutex_);
    auto found = byInode_.find(inode);
    // Null has two meanings: no save, or a save without contents, such as a rename alone.
    return found == byInode_.end() ? nullptr : saves_.at(found->second).version;
}

bool HostSaves::holds(Inode inode) const {
    std::lock_guard lock(mutex_);
    return byInode_.count(inode) > 0;
}

std::size_t HostSaves::count() const {
    std::lock_guard lock(mutex_);
    return saves_.size();
}

// next() passes over a held save, so no send of it starts while a writer has the file; a save
// without a node cannot be held.
bool HostSaves::held(const Save& save) const { return save.inode && writers_.count(save.inode); }

void HostSaves::hold(Inode inode) {
    std::lock_guard lock(mutex_);
    ++writers_[inode];
}

void HostSaves::letGo(Inode inode) {
    std::lock_guard lock(mutex_);
    if (auto found = writers_.find(inode); found != writers_.end() && --found->second <= 0) writers_.erase(found);
    wake();
}

bool HostSaves::moved(Inode inode, Inode folder, const std::string& localName, const ItemIdentifier& parent,
                      const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = byInode_.find(inode);
    if (found == byInode_.end()) return false;
    // Under the lock: a send ending meanwhile sees the save's new place, never the file moved without it.
    tree_->moveLocal(inode, folder, localName);
    auto& save = saves_.at(found->second);
    save.record.parent = parent;
    save.record.name = name;
    save.record.drivePath = tree_->pathOf(inode);
    touch(save);
    // The save came to this place only now, so it ranks behind one that left the same name
    // earlier. Its sequence, which ranks its old place, stays.
    save.placedAt = ++sequence_;
    writeOrLog(found->second, save);
    wake();
    return true;
}

void HostSaves::removed(Inode inode) {
    std::lock_guard lock(mutex_);
    auto found = byInode_.find(inode);
    if (found == byInode_.end()) return;
    // A copy, because unlinkNode() erases the map entry `found` points to.
    const auto id = found->second;
    auto& save = saves_.at(id);
    unlinkNode(save);
    // Never on the service, and not on its way there: nothing to undo.
    if (save.record.identifier.empty() && !save.sending && !save.record.maybeCreated) return forget(id);
    // A create that may have reached the service goes again, to be undone then: it needs its contents.
    if (!save.record.identifier.empty()) save.version.reset();
    // If a create is still under way, sent() later fills in the identifier and the same record
    // then becomes a deletion.
    save.record.removed = true;
    gone(save, true);
    touch(save);
    writeOrLog(id, save);
    wake();
}

void HostSaves::replaced(Inode source, Inode target, Place targetPlace) {
    std::lock_guard lock(mutex_);
    const auto sourceID = byInode_.count(source) ? std::optional(byInode_.at(source)) : std::nullopt;
    const bool targetKept = byInode_.count(target) > 0;
    // What the target stands for now: a send that just ended may have given it another item.
    if (const auto entry = tree_->entry(target)) {
        targetPlace.identifier = entry->identifier;
        targetPlace.baseVersion = entry->item ? entry->item->itemVersion() : ItemVersion{};
    }
    // After the target's entry was read, since the source stands in its place from here on.
    tree_->replace(source, target);
    if (!targetKept && targetPlace.identifier.empty()) {
        // The target was never on the service: the source only takes its place.
        if (sourceID) {
            auto& save = saves_.at(*sourceID);
            save.record.parent = targetPlace.parent;
            save.record.name = targetPlace.name;
            save.record.drivePath = targetPlace.drivePath;
            touch(save);
            save.placedAt = ++sequence_;
            writeOrLog(*sourceID, save);
        }
        wake();
        return;
    }
    // The target's item lives on with the source's contents: its save takes over the source's
    // version and node, and the source's own item becomes a deletion, or its save is forgotten if
    // the service never had it.
    auto& kept = saveOf(target, targetPlace);
    const auto targetID = byInode_.at(target);
    std::shared_ptr<HostStagedFile> version;
    if (sourceID) {
        auto& old = saves_.at(*sourceID);
        // Taken out first: forget() below destroys the save it comes from.
        version = old.version;
        unlinkNode(old);
        if (old.record.identifier.empty() && !old.sending) {
            forget(*sourceID);
        } else {
            old.version.reset();
            old.record.removed = true;
            gone(old, true);
            touch(old);
            writeOrLog(*sourceID, old);
        }
    }
    // Without a version, the source's writer has not saved yet: its save comes to this one.
    kept.version = version;
    kept.record.removed = false;
    kept.record.drivePath = targetPlace.drivePath;
    touch(kept);
    // The file now goes by the source's inode. `targetID` was copied above, so erasing the
    // target's entry does not lose it.
    byInode_.erase(target);
    kept.inode = source;
    byInode_[source] = targetID;
    writeOrLog(targetID, kept);
    wake();
}

// Queues a deletion that has no node, contents or place. Without a place, keysOf() gives it only
// its identifier's key, so it waits only for saves of the same item.
void HostSaves::deleteLater(const ItemIdentifier& identifier, const ItemVersion& version,
                            const std::string& drivePath) {
    std::lock_guard lock(mutex_);
    const auto id = Uuid::random().text();
    Save save;
    save.record.identifier = identifier;
    save.record.baseVersion = version;
    save.record.drivePath = drivePath;
    save.record.removed = true;
    gone(save, true);
    touch(save);
    writeOrLog(id, saves_.emplace(id, std::move(save)).first->second);
    wake();
}

std::vector<HostSaves::Unplaced> HostSaves::unplaced() const {
    std::lock_guard lock(mutex_);
    std::vector<Unplaced> found;
    for (const auto& [id, save] : saves_)
        if (!save.inode && !save.record.removed)
            found.push_back({id, save.record.identifier, save.record.parent, save.record.name});
    return found;
}

bool HostSaves::place(const std::string& id, Inode inode) {
    std::lock_guard lock(mutex_);
    auto found = saves_.find(id);
    // Since unplaced() let the lock go, the save may have been sent and forgotten or placed
    // already, and the node may have got a save of its own. A node has at most one save.
    if (found == saves_.end() || found->second.inode || byInode_.count(inode)) return false;
    found->second.inode = inode;
    byInode_[inode] = id;
    tree_->setLocal(inode, true);
    return true;
}

void HostSaves::sync() { folder_.sync(); }

// --- the senders ----------------------------------------------------------------

void HostSaves::start(HostExtensionCalls& calls, Hooks hooks) {
    hooks_ = std::move(hooks);
    {
        std::lock_guard lock(mutex_);
        // Marks the items of kept deletions gone before the first sender runs; gone() passes over
        // the other saves.
        for (const auto& [id, save] : saves_) gone(save, true);
    }
    // `calls` is held by reference and must live until stop() has joined the senders.
    for (int index = 0; index < senderCount_; ++index)
        senders_.emplace_back([this, &calls](std::stop_token stop) { run(calls, stop); });
}

void HostSaves::stop() {
    // This ends the wait in next(); a send under way does not look at the token, and the join
    // below waits for it to return.
    for (auto& sender : senders_) sender.request_stop();
    {
        std::lock_guard lock(mutex_);
        wake();
    }
    senders_.clear();  // joins
}

void HostSaves::serviceAnswered() {
    {
        std::lock_guard lock(mutex_);
        bool waited = false;
        for (auto& [id, save] : saves_) {
            if (save.attempts == 0) continue;
            // Tried at once, but `attempts` stays, so another failure goes on with the longer
            // delays.
            save.notBefore = {};
            waited = true;
        }
        if (waited) wake();
    }
    notices_.answered();
}

// Picks the next call for a save, or none when the service has what it should. `fields` has a
// meaning only with Kind::modify.
HostSaves::Kind HostSaves::kindOf(const Save& save, ItemFields& fields) {
    const auto& record = save.record;
    // A new file deleted before it was made has nothing to send, unless a create may have reached
    // the service: that one is created again first, to learn the identifier to delete.
    if (record.identifier.empty())
        return (record.removed && !record.maybeCreated) || !save.version ? Kind::none : Kind::create;
    if (record.removed) return Kind::remove;
    // The contents first, where the service has the file, then where it is to go: one change per call, so
    // that a call failing halfway leaves nothing done that the save does not know of.
    fields = {};
    // Written and renamed, a file takes two calls: first its contents under the sent name, then,
    // once sent() has dropped the version, its new name and folder.
    if (save.version) {
        fields.rawValue |= ItemFields::contents;
        return Kind::modify;
    }
    if (record.name != record.sentName) fields.rawValue |= ItemFields::filename;
    if (record.parent != record.sentParent) fields.rawValue |= ItemFields::parentItemIdentifier;
    return fields.rawValue ? Kind::modify : Kind::none;
}

std::chrono::milliseconds HostSaves::delayAfter(int attempts, std::optional<std::chrono::seconds> retryAfter) {
    auto delay = timing_.first;
    // With `first` at 5 s and `longest` at 60 s, attempts 1 to 5 give 5, 10, 20, 40 and 60 s.
    for (int attempt = 1; attempt < attempts && delay < timing_.longest; ++attempt) delay *= 2;
    delay = std::min(delay, timing_.longest);
    // Jitter: saves failed together are not tried again all at once.
    std::uniform_real_distribution<double> spread(0.8, 1.2);
    // Applied after the cap, so 60 s may become anything from 48 to 72 s. The caller holds
    // `mutex_`, which also guards `jitter_`.
    delay = std::chrono::milliseconds(static_cast<long long>(static_cast<double>(delay.count()) * spread(jitter_)));
    if (retryAfter) delay = std::max<std::chrono::milliseconds>(delay, *retryAfter);
    return delay;
}

// What a save touches on the service: its item, the place the service has it in and the place it
// is to have. Each key carries the number from which the save claims it, and free() compares
// those.
std::vector<HostSaves::Key> HostSaves::keysOf(const Save& save) {
    const auto& record = save.record;
    const auto place = [](const ItemIdentifier& parent, const std::string& name) { return parent + "/" + name; };
    std::vector<Key> keys;
    if (!record.identifier.empty()) keys.push_back({"#" + record.identifier, record.sequence});
    if (!record.sentName.empty()) keys.push_back({place(record.sentParent, record.sentName), record.sequence});
    // A deleted file only leaves its place; a file still to be sent takes it from when it came there.
    if (!record.name.empty())
        keys.push_back({place(record.parent, record.name), record.removed ? record.sequence : save.placedAt});
    return keys;
}

// Tells whether no older save claims one of this save's keys. A deletion of b.txt numbered 4 goes
// before a file renamed to b.txt at 7, since both hold the key of that place and 4 is less than 7.
bool HostSaves::free(const std::string& id, const Save& save) const {
    const auto mine = keysOf(save);
    for (const auto& [otherID, other] : saves_) {
        if (otherID == id) continue;
        ItemFields fields;
        // A save with nothing left to send holds nobody up, unless its last call has not come
        // back.
        if (!other.sending && kindOf(other, fields) == Kind::none) continue;
        // On equal numbers the smaller id goes first, so two saves do not block each other over
        // one key.
        for (const auto& theirs : keysOf(other))
            for (const auto& key : mine)
                if (key.what == theirs.what &&
                    (theirs.since < key.since || (theirs.since == key.since && otherID < id)))
                    return false;
    }
    return true;
}

std::size_t HostSaves::pendingCount() const {
    std::size_t count = 0;
    for (const auto& [id, save] : saves_) {
        ItemFields fields;
        if (save.sending || kindOf(save, fields) != Kind::none) ++count;
    }
    return count;
}

bool HostSaves::waitUntilNone(const std::function<bool(const std::string& key)>& touches,
                              std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // The check runs with the lock held, so `touches` should only look at the key it is given. The
    // result is false if a matching save is still pending at the deadline.
    return changed_.wait_for(lock, deadline, [&] {
        for (const auto& [id, save] : saves_) {
            ItemFields fields;
            if (!save.sending && kindOf(save, fields) == Kind::none) continue;
            for (const auto& key : keysOf(save))
                if (touches(key.what)) return false;
        }
        return true;
    });
}

bool HostSaves::waitUntilFree(const ItemIdentifier& parent, const std::string& name,
                              std::chrono::milliseconds deadline) {
    const auto place = parent + "/" + name;
    return waitUntilNone([&](const std::string& key) { return key == place; }, deadline);
}

bool HostSaves::waitUntilLeft(const ItemIdentifier& folder, std::chrono::milliseconds deadline) {
    // The slash ends the identifier, so folder "12" does not match the keys of folder "123".
    const auto inside = folder + "/";
    return waitUntilNone([&](const std::string& key) { return key.starts_with(inside); }, deadline);
}

// Waits for a save that may go and returns a copy of it, marked as sending; empty only when
// stopping. Each round scans all saves, drops the finished ones and picks the oldest that free()
// lets through.
std::optional<HostSaves::Send> HostSaves::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        auto wakeAt = now + std::chrono::hours(1);
        std::vector<std::pair<std::uint64_t, std::string>> ready;
        std::vector<std::string> done;
        bool anySending = false;
        for (auto& [id, save] : saves_) {
            anySending = anySending || save.sending;
            if (save.sending) continue;
            ItemFields fields;
            if (kindOf(save, fields) == Kind::none) {
                // A file open for writing keeps its save even with nothing to send, because the
                // writer's next save goes into it.
                if (!held(save)) done.push_back(id);
                continue;
            }
            if (held(save)) continue;
            if (save.notBefore > now) {
                wakeAt = std::min(wakeAt, save.notBefore);
                continue;
            }
            ready.emplace_back(save.record.sequence, id);
        }
        std::sort(ready.begin(), ready.end());
        Save* best = nullptr;
        std::string bestID;
        for (const auto& [sequence, id] : ready) {
            if (!free(id, saves_.at(id))) continue;
            best = &saves_.at(id);
            bestID = id;
            break;
        }
        // Saves that wait only for each other (two files that swapped names, say) would wait for ever: the
        // oldest goes.
        if (!best && !ready.empty() && !anySending && ready.size() == pendingCount()) {
            // Take swapped files: item 1 left a (number 1) for b (5), item 2 left b (2) for a (6).
            // Each wants a place the other claimed earlier, so neither is free, and item 1 goes.
            // The test asks for no send under way and every pending save ready, since one still
            // settling, held or retrying later could be what frees the rest.
            bestID = ready.front().second;
            best = &saves_.at(bestID);
        }
        // Nothing left to send: the node shows its item again.
        for (const auto& id : done) {
            auto& save = saves_.at(id);
            if (save.inode) tree_->setLocal(save.inode, false);
            unlinkNode(save);
            forget(id);
        }
        if (best) {
            Send send;
            send.id = bestID;
            send.kind = kindOf(*best, send.fields);
            // Copies, because the file may be saved, renamed or deleted again while the call runs;
            // the shared version also keeps its file until then.
            send.record = best->record;
            send.version = best->version;
            best->sending = true;
            return send;
        }
        // Read under the same lock as the scan, so a change made after the scan ends the wait at
        // once instead of being slept through.
        const auto seen = wakeups_;
        changed_.wait_until(lock, stop, wakeAt, [&] { return wakeups_ != seen; });
    }
    return std::nullopt;
}

void HostSaves::run(HostExtensionCalls& calls, std::stop_token stop) {
    while (auto next = this->next(stop)) send(calls, std::move(*next));
}

// Runs without the lock, on the copy next() made; the `sending` mark keeps other senders off the
// save meanwhile.
void HostSaves::send(HostExtensionCalls& calls, Send send) {
    const auto& record = send.record;
    HostExtensionCalls::Changed changed;
    switch (send.kind) {
    case Kind::create: {
        // Where an unanswered create went, so that it takes that file back.
        const auto& parent = record.maybeCreated ? record.sentParent : record.parent;
        const auto& name = record.maybeCreated ? record.sentName : record.name;
        changed = calls.createItem(ItemTemplate::newChild(parent, name, ContentType::data()), send.version->path(),
                                   sendBound);
        break;
    }
    case Kind::modify: {
        // Matches kindOf(): contents go out under the place the service knows, and a rename waits
        // for its own call.
        const bool contentsOnly = send.fields.contains(ItemFields::contents);
        auto item = ItemTemplate::newChild(contentsOnly ? record.sentParent : record.parent,
                                           contentsOnly ? record.sentName : record.name, ContentType::data());
        item->identifier = record.identifier;
        item->version = record.baseVersion;
        std::optional<fs::path> contents;
        if (send.version) contents = send.version->path();
        changed = calls.modifyItem(item, record.baseVersion, send.fields, contents, sendBound);
        break;
    }
    case Kind::remove: changed = calls.deleteItem(record.identifier, record.baseVersion, sendBound); break;
    case Kind::none: break;
    }
    // A deletion of an item the service no longer has got what it wanted and counts as sent.
    const bool gone = changed.failure && changed.failure->is(FileProviderErrorCode::noSuchItem);
    if (!changed.error || (send.kind == Kind::remove && gone)) return sent(send, changed);
    if (calls.cancelled()) {
        // The host stops: nothing failed, the save waits for the next run.
        std::lock_guard lock(mutex_);
        saves_.at(send.id).sending = false;
        return;
    }
    failed(send, changed);
}

// Brings the save up to what the service answered, then either forgets it or leaves it for another
// call when something remains. `changed.item` is not read for a deletion, which may come here
// after a failure.
void HostSaves::sent(Send& send, const HostExtensionCalls::Changed& changed) {
    Inode inode = 0;
    bool settled = false;
    const bool conflict = changed.shouldFetchContent;
    bool superseded = false;
    // The service's contents are kept first, so that a read finding the file no longer saved here finds them
    // (even when a newer version is waiting: these are the item's).
    if (send.kind != Kind::remove && send.version && !conflict && changed.item && hooks_.taken)
        hooks_.taken(changed.item, send.version->path());
    {
        std::lock_guard lock(mutex_);
        auto& save = saves_.at(send.id);
        save.sending = false;
        save.attempts = 0;
        save.notBefore = {};
        // The waiters need the lock, so they look only after the whole block is done, although
        // they are woken here.
        wake();
        if (send.kind == Kind::remove) {
            log::logger("drive")->info("The deletion of {} reached the service", describe(send.record));
            return forget(send.id);
        }
        const auto& item = changed.item;
        // A version saved during the call differs from the one sent; it stays in the save, and
        // kindOf() finds contents to send again.
        superseded = save.version != send.version;
        save.record.identifier = item->itemIdentifier();
        // A version made on the base that conflicted conflicts too: both stay on the service.
        if (!(conflict && superseded)) save.record.baseVersion = item->itemVersion();
        // From the answer, so a rename made here during the call still differs from it and is sent
        // next.
        save.record.sentParent = item->parentItemIdentifier();
        save.record.sentName = item->filename();
        save.record.maybeCreated = false;
        gone(save, true);  // made, to go at once
        // A held file may be renamed over another meanwhile: what it shows then goes with it.
        if (!superseded && !held(save)) save.version.reset();
        // Kept aside because forget() may destroy the save before the hooks below need it.
        inode = save.inode;
        ItemFields rest;
        settled = kindOf(save, rest) == Kind::none && !held(save);
        if (inode) {
            tree_->bind(inode, item);  // while local, only what it stands for
        } else if (const auto shown = tree_->inodeOf(send.record.identifier.empty() ? item->itemIdentifier()
                                                                                    : send.record.identifier)) {
            // Kept from an earlier run and not placed yet: the node a listing gave the item shows it as it
            // is now, not as that listing saw it before.
            if (const auto entry = tree_->entry(*shown); entry && !entry->local) tree_->bind(*shown, item);
        }
        if (settled) {
            if (inode) {
                tree_->setLocal(inode, false);
                tree_->bind(inode, item);  // now also where the service has it
            }
            unlinkNode(save);
            forget(send.id);
        } else {
            try {
                write(send.id, save, false);  // lost at a crash, it only sends this save again
            } catch (const std::exception& error) {
                log::logger("drive")->warn("The sent save of {} could not be noted: {}", describe(save.record),
                                           error.what());
            }
        }
    }
    log::logger("drive")->info("The save of {} reached the service{}", describe(send.record),
                               conflict ? " as a conflict copy" : "");
    if (hooks_.sent) hooks_.sent(inode, changed.item);
    if (conflict && inode && hooks_.contentsReverted) hooks_.contentsReverted(inode);
}

// Comes to one of four ends: make a vanished item anew, try again later, let a newer version
// follow a refused one, or give up and set the contents aside. The contents are moved only after
// the lock is let go.
void HostSaves::failed(Send& send, const HostExtensionCalls::Changed& changed) {
    const auto failure = HostSendFailure::of(changed.failure);
    auto log = log::logger("drive");
    std::string drivePath;
    Inode inode = 0;
    {
        std::lock_guard lock(mutex_);
        auto& save = saves_.at(send.id);
        save.sending = false;
        wake();
        const bool gone = changed.failure && changed.failure->is(FileProviderErrorCode::noSuchItem);
        if (send.kind == Kind::modify && gone && save.version && !save.record.removed) {
            // The item is gone from the service: the save makes the file again, where it is to be.
            log->warn("{} is gone from the service; the save makes it anew", describe(save.record));
            // Without an identifier kindOf() chooses a create, at the record's own parent and
            // name; no delay is added, so it may go at once.
            save.record.identifier.clear();
            save.record.sentParent.clear();
            save.record.sentName.clear();
            return;
        }
        if (!failure.final) {
            // With no answer, the file may exist under the name that was asked for. That place is
            // noted so the retry asks for the same one, even if the file was renamed meanwhile;
            // the rename follows once the create succeeds.
            if (send.kind == Kind::create && !save.record.maybeCreated && !answered(changed.failure)) {
                save.record.maybeCreated = true;
                save.record.sentParent = send.record.parent;
                save.record.sentName = send.record.name;
                writeOrLog(send.id, save);
            }
            // The user hears of it once for all (HostNotices): one line per save is enough in the journal.
            if (++save.attempts == 1)
                log->info("The save of {} did not reach the service (errno {}); it is tried again",
                          describe(save.record), changed.error);
            save.notBefore = std::chrono::steady_clock::now() + delayAfter(save.attempts, failure.retryAfter);
        } else if (send.version && save.version != send.version) {
            // Only that version is refused: the newer one is tried on its own.
            log->warn("A save of {} was refused ({}); a newer one follows", describe(save.record), failure.reason);
            save.attempts = 0;
            save.notBefore = {};
            return;
        } else {
            // Read now, since unlinkNode() and forget() below take the node and the save away.
            inode = save.inode;
            drivePath = inode ? tree_->pathOf(inode) : save.record.drivePath;
            if (drivePath.empty()) drivePath = save.record.drivePath;
            if (inode) {
                tree_->setLocal(inode, false);
                // A file the service has shows it again, where it has it; a new one goes.
                const auto entry = tree_->entry(inode);
                if (!entry || !entry->item) tree_->detach(inode);
                else tree_->bind(inode, entry->item);
            }
            log->warn("The save of {} was refused for good: {}", describe(save.record), failure.reason);
            unlinkNode(save);
            forget(send.id);
        }
    }
    if (!failure.final) {
        if (unanswered(changed.failure)) notices_.waiting();
        return;
    }
    // `send.version` still holds the file although the save is forgotten. A refused rename or
    // deletion carries no contents, so it is only logged.
    if (send.version) {
        if (auto landed = unsent_.adopt(send.version->path(), drivePath, "refused: " + failure.reason))
            notices_.refused(landed->filename().string(), failure.reason);
    }
    if (inode && hooks_.contentsReverted) hooks_.contentsReverted(inode);
}

}  // namespace platform::fileprovider
