/*
 * Stores each write as two files sharing a random name and sends them from a retry loop. keep()
 * puts the contents in place, then the record, and wakes the loop; handOver() first rescues
 * contents that have no record, then reads each record, sends it and deletes the pair on success.
 * The folder itself is the queue, so writes kept by an earlier run are found again, while the held
 * names live only in memory and do not outlast the process. The mutex covers the pairs and that
 * state, and is free during calls to the extension.
 */
#include "Platform/FileProvider/Host/HostUnsentWrites.h"

#include "Platform/Encoding/Base64.h"
#include "Platform/Encoding/Uuid.h"
#include "Platform/FileProvider/Host/UnsentFilesFolder.h"
#include "Platform/FileProvider/Model/ItemTemplate.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/JsonReader.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

constexpr const char* recordExtension = ".json";
constexpr const char* contentsExtension = ".contents";
constexpr const char* unfinishedExtension = ".tmp";

std::string encoded(std::string_view bytes) { return base64::encode(bytes); }
std::string encoded(const Data& bytes) {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Throws on a damaged field, which readRecord() lets through to handOver(): the write is then
// reported and left on disk, not sent with wrong values.
std::string decodedText(const json::Json& record, std::string_view key) {
    auto bytes = base64::decode(json::readString(record, key));
    if (!bytes) throw json::DecodingError(std::string(key) + " is not Base64");
    return *bytes;
}

std::string describe(const HostUnsentWrites::Write& write) {
    return write.identifier.empty() ? "new file \"" + write.name + "\" of " + write.parent
                                    : "changed contents of " + write.identifier + " (\"" + write.name + "\")";
}

// The keys have to match those readRecord() asks for, also in records an earlier run wrote.
std::string recordText(const HostUnsentWrites::Write& write) {
    json::Json record{{"identifier", encoded(write.identifier)},
                      {"parent", encoded(write.parent)},
                      {"name", encoded(write.name)},
                      {"contentVersion", encoded(write.baseVersion.contentVersion)},
                      {"metadataVersion", encoded(write.baseVersion.metadataVersion)}};
    return json::dump(record);
}

HostUnsentWrites::Write readRecord(const fs::path& file) {
    const auto text = files::readFile(file);
    if (!text) throw json::DecodingError("the record is gone");
    const auto record = json::parse(*text);
    json::requireObject(record, "record");
    HostUnsentWrites::Write write;
    write.identifier = decodedText(record, "identifier");
    write.parent = decodedText(record, "parent");
    write.name = decodedText(record, "name");
    write.baseVersion.contentVersion = dataFromText(decodedText(record, "contentVersion"));
    write.baseVersion.metadataVersion = dataFromText(decodedText(record, "metadataVersion"));
    return write;
}

// Written whole beside its place, then renamed into it; made durable later, with the batch.
void writeRecord(const fs::path& target, const std::string& text) {
    // Appends to the whole name: "id.json" becomes "id.json.tmp", whose extension is ".tmp", so
    // records() passes over it and adoptOrphans() clears it away.
    auto unfinished = target;
    unfinished += unfinishedExtension;
    {
        files::FileDescriptor file(::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file) throw std::system_error(errno, std::generic_category(), "open " + unfinished.string());
        for (std::string_view left = text; !left.empty();) {
            // A write may take only part of the text: if 200 of 300 bytes went, the next turn
            // sends the last 100. One interrupted by a signal is simply repeated.
            const auto written = ::write(file.get(), left.data(), left.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) throw std::system_error(errno, std::generic_category(), "write " + unfinished.string());
            left.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    fs::rename(unfinished, target);
}

// Returns 0 on success, otherwise the error number of the call. An empty identifier is what tells
// a new file from changed contents.
int send(HostExtensionCalls& calls, const HostUnsentWrites::Write& write, const fs::path& contents) {
    if (write.identifier.empty())
        return calls.createItem(ItemTemplate::newChild(write.parent, write.name, ContentType::data()), contents).error;
    auto changed = ItemTemplate::newChild(write.parent, write.name, ContentType::data());
    changed->identifier = write.identifier;
    changed->version = write.baseVersion;
    // Only the contents field is named as changed, so the recorded name and parent go along
    // without asking for a rename or a move.
    return calls.modifyItem(changed, write.baseVersion, ItemFields{ItemFields::contents}, contents).error;
}

fs::path withExtension(const fs::path& folder, const std::string& name, const char* extension) {
    return folder / (name + extension);
}

}  // namespace

HostUnsentWrites::HostUnsentWrites(fs::path folder, fs::path mountpoint)
    : folder_(std::move(folder)), mountpoint_(std::move(mountpoint)) {}

// Throws when the contents cannot be moved or the record cannot be written; the write counts as
// held, and the loop is woken, only after both are in place.
HostUnsentWrites::Kept HostUnsentWrites::keep(const Write& write, const fs::path& staging, bool held) {
    files::ensurePrivateDirectory(folder_);
    const auto name = Uuid::random().text();
    const auto contents = withExtension(folder_, name, contentsExtension);
    std::lock_guard lock(mutex_);
    std::error_code error;
    // A rename cannot cross file systems, so a copy stands in when it fails. If the copy fails too
    // it throws, before any record exists.
    fs::rename(staging, contents, error);
    if (error) fs::copy_file(staging, contents);
    // The record comes last: a record always has its contents beside it.
    writeRecord(withExtension(folder_, name, recordExtension), recordText(write));
    // Still under the lock that covered the record's arrival: handOver() checks held names under
    // the same lock, so it cannot send the write before it is marked.
    if (held) held_.insert(name);
    woken_ = true;
    changed_.notify_all();
    log::logger("drive")->warn("The {} could not be handed to the extension; it is kept and sent when the service "
                               "answers",
                               describe(write));
    return {name, contents};
}

void HostUnsentWrites::sync() {
    const files::FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder && errno == ENOENT) return;  // nothing was ever kept
    // One flush covers the contents, the records and the renames of every keep before it, as
    // syncfs writes out the whole file system the folder is on.
    if (folder && ::syncfs(folder.get()) == 0) return;
    log::logger("drive")->error("The kept writes of {} could not be flushed to the disk", folder_.string());
}

// Wakes the loop because a held write does not count as left to try: without this the loop could
// sleep on with no delay set.
void HostUnsentWrites::letGo(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_.erase(name);
    woken_ = true;
    changed_.notify_all();
}

// An empty `staging` means the contents are no longer wanted. The record goes last, and with the
// lock held throughout neither handOver() nor adoptOrphans() sees the pair half gone.
void HostUnsentWrites::takeBack(const std::string& name, const fs::path& staging) {
    std::lock_guard lock(mutex_);
    held_.erase(name);
    std::error_code error;
    // Out of the folder under the lock: the search for contents without a record never sees it alone.
    if (!staging.empty()) fs::rename(withExtension(folder_, name, contentsExtension), staging, error);
    if (staging.empty() || error) fs::remove(withExtension(folder_, name, contentsExtension), error);
    fs::remove(withExtension(folder_, name, recordExtension), error);
}

void HostUnsentWrites::forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_.erase(name);
    std::error_code ignored;
    fs::remove(withExtension(folder_, name, recordExtension), ignored);
    fs::remove(withExtension(folder_, name, contentsExtension), ignored);
}

// With the default back-off, failed rounds are followed by waits of 2, 4, 8 seconds and so on up
// to 256, then 300 (512 is cut to the longest). A round that leaves nothing to try resets the
// delay to the first.
void HostUnsentWrites::handOverUntil(HostExtensionCalls& calls, BackOff backOff, std::stop_token stop) {
    auto delay = backOff.first;
    while (!stop.stop_requested()) {
        if (handOver(calls)) {
            wait(delay, stop);
            delay = std::min(delay * 2, backOff.longest);
        } else {
            wait(std::nullopt, stop);
            delay = backOff.first;
            // A write just kept was refused a moment ago: the service gets its first back-off.
            if (!stop.stop_requested()) wait(delay, stop);
        }
    }
}

void HostUnsentWrites::wait(std::optional<std::chrono::milliseconds> delay, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (delay) {
        // The predicate stays false, so keeps and let-gos do not shorten a back-off; only the stop
        // does.
        changed_.wait_for(lock, stop, *delay, [] { return false; });
    } else {
        // A keep or let-go made while handOver() was running has already set the flag, so this
        // returns at once and the wake-up is not lost.
        changed_.wait(lock, stop, [&] { return woken_; });
    }
    // Clearing it after a timed wait loses nothing: the loop goes on to another handOver(), which
    // reads the folder afresh.
    woken_ = false;
}

bool HostUnsentWrites::handOver(HostExtensionCalls& calls) {
    adoptOrphans();
    bool left = false;
    // The call stands on the right of `|=`, so it runs for each record even after an earlier one
    // failed.
    for (const auto& record : records()) left |= !handOver(calls, record);
    return left;
}

// Returns false only when the send failed and a later try is worth a back-off. Held and unreadable
// writes return true, or they would keep the loop retrying with nothing to send.
bool HostUnsentWrites::handOver(HostExtensionCalls& calls, const fs::path& record) {
    auto log = log::logger("drive");
    const auto name = record.stem().string();
    const auto contents = withExtension(folder_, name, contentsExtension);
    Write write;
    {
        // The lock ends with this block, before the send, so a slow service does not block files
        // being kept or let go meanwhile.
        std::lock_guard lock(mutex_);
        if (held_.count(name)) return true;
        try {
            write = readRecord(record);
            if (!fs::is_regular_file(contents)) throw std::runtime_error("its contents are missing");
        } catch (const std::exception& failure) {
            // insert() reports true only for a name not seen before, so later rounds do not log
            // the same record again.
            if (reported_.insert(name).second)
                log->error("The kept write {} cannot be handed over, it stays where it is: {}", record.string(),
                           failure.what());
            return true;  // tried again at no cost: nothing to send
        }
    }
    if (const int failed = send(calls, write, contents)) {
        log->warn("The kept {} could not be handed over (errno {}); it is tried again later", describe(write),
                  failed);
        return false;
    }
    log->info("The kept {} was handed over", describe(write));
    forget(name);
    return true;
}

void HostUnsentWrites::adoptOrphans() {
    std::lock_guard lock(mutex_);
    // The paths are gathered first because the loop below removes and moves files, and a directory
    // changed during iteration may or may not show those changes.
    std::vector<fs::path> entries;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder_, error); !error && it != fs::directory_iterator();
         it.increment(error))
        entries.push_back(it->path());
    for (const auto& path : entries) {
        std::error_code ignored;
        // A record the host ended writing: its contents are adopted below.
        if (path.extension() == unfinishedExtension) fs::remove(path, ignored);
        // Looks for the record of the same stem: "id.contents" is left alone while "id.json"
        // exists. The lock keeps a running keep() from being caught between its two files.
        if (path.extension() != contentsExtension ||
            fs::exists(withExtension(folder_, path.stem().string(), recordExtension), ignored))
            continue;
        // The original name was in the lost record, so the file gets a label with the first eight
        // characters of its random name to tell several apart.
        UnsentFilesFolder(mountpoint_).adopt(path, "fichier récupéré " + path.stem().string().substr(0, 8),
                                             "kept contents whose record was lost");
    }
}

// A folder that does not exist sets `error` and gives an empty list, the normal case before the
// first keep.
std::vector<fs::path> HostUnsentWrites::records() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder_, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().extension() == recordExtension) found.push_back(it->path());
    return found;
}

}  // namespace platform::fileprovider
