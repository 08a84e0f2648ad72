/*
 * Keeps one JSON record per unsent save in a folder, beside the contents files those records name,
 * and reads the records back by file name. A record appears only when a finished temporary file is
 * renamed, so a reader meets the old record or the new one, not a half. The contents files are
 * written by others: the code here builds their names, finds those no record mentions and hands
 * them on when the domain goes. All state is on disk, except a process-wide set of unreadable
 * records already logged.
 */
#include "Platform/FileProvider/Domains/PendingSaves.h"

#include "Platform/Encoding/Base64.h"
#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/JsonReader.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

// The folder scans sort files by these endings alone. A leftover "x.json.tmp" has the extension
// ".tmp", so neither scan picks it up.
constexpr std::string_view recordExtension = ".json";
constexpr std::string_view contentsExtension = ".contents";

std::string encoded(std::string_view bytes) { return base64::encode(bytes); }
std::string encoded(const Data& bytes) {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string decodedText(const json::Json& record, std::string_view key) {
    auto bytes = base64::decode(json::readString(record, key));
    if (!bytes) throw json::DecodingError(std::string(key) + " is not Base64");
    return *bytes;
}

// A file of the folder itself: no path, no way out of it.
bool isContentsName(const std::string& name) {
    // Empty passes because a save may have nothing to send. Otherwise "ab-3.contents" passes,
    // while "../ab.contents" fails on the slash and a bare ".contents" fails on its length.
    return name.empty() || (name.find('/') == std::string::npos && name.ends_with(contentsExtension) &&
                            name.size() > contentsExtension.size());
}

// The keys must match those in readRecord(). The contents name stays plain text, as it is checked
// by isContentsName() on the way back.
std::string recordText(const PendingSave& save) {
    json::Json record{{"identifier", encoded(save.identifier)},
                      {"contentVersion", encoded(save.baseVersion.contentVersion)},
                      {"metadataVersion", encoded(save.baseVersion.metadataVersion)},
                      {"parent", encoded(save.parent)},
                      {"name", encoded(save.name)},
                      {"drivePath", encoded(save.drivePath)},
                      {"sentParent", encoded(save.sentParent)},
                      {"sentName", encoded(save.sentName)},
                      {"contents", save.contents},
                      {"removed", save.removed},
                      {"maybeCreated", save.maybeCreated},
                      {"sequence", save.sequence}};
    return json::dump(record);
}

// Throws on a record it cannot accept, and load() turns that into a log line for this one record,
// so the others still load.
PendingSave readRecord(const fs::path& file) {
    const auto text = files::readFile(file);
    // The file was listed a moment ago but may have been removed since.
    if (!text) throw json::DecodingError("the record is gone");
    const auto record = json::parse(*text);
    json::requireObject(record, "record");
    PendingSave save;
    save.identifier = decodedText(record, "identifier");
    save.baseVersion.contentVersion = dataFromText(decodedText(record, "contentVersion"));
    save.baseVersion.metadataVersion = dataFromText(decodedText(record, "metadataVersion"));
    save.parent = decodedText(record, "parent");
    save.name = decodedText(record, "name");
    save.drivePath = decodedText(record, "drivePath");
    save.sentParent = decodedText(record, "sentParent");
    save.sentName = decodedText(record, "sentName");
    save.contents = json::readString(record, "contents");
    save.removed = json::readBool(record, "removed");
    // A record without this key still reads, as false.
    save.maybeCreated = json::readOptionalBool(record, "maybeCreated").value_or(false);
    save.sequence = static_cast<std::uint64_t>(json::readInt(record, "sequence"));
    if (!isContentsName(save.contents)) throw json::DecodingError("contents names no file of the folder");
    return save;
}

// A rename lives in the folder's own data, so the folder must be flushed too before the new name
// is sure to survive a power loss.
void flushFolder(const fs::path& folder) {
    const files::FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor || ::fsync(descriptor.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "fsync " + folder.string());
}

}  // namespace

PendingSaves::PendingSaves(fs::path folder) : folder_(std::move(folder)) {}

// Save "ab" at version 3 gives "ab-3.contents"; a new number keeps the older version's file from
// being overwritten.
std::string PendingSaves::contentsName(const std::string& id, std::uint64_t version) {
    return id + "-" + std::to_string(version) + std::string(contentsExtension);
}

std::map<std::string, PendingSave> PendingSaves::load() const {
    // Across hosts of one process (tests): each unreadable record is told once.
    static std::mutex reportedMutex;
    static std::set<fs::path> reported;
    std::map<std::string, PendingSave> saves;
    std::error_code error;
    // A folder that does not exist sets the error and yields an empty map; an error midway ends
    // the scan with what was read so far.
    for (auto it = fs::directory_iterator(folder_, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != recordExtension) continue;
        try {
            // The id is stored nowhere inside the record: it is the file name without ".json".
            saves.emplace(path.stem().string(), readRecord(path));
        } catch (const std::exception& failure) {
            std::lock_guard lock(reportedMutex);
            if (reported.insert(path).second)
                log::logger("drive")->error("The kept save {} cannot be read; it stays where it is: {}",
                                            path.string(), failure.what());
        }
    }
    return saves;
}

void PendingSaves::write(const std::string& id, const PendingSave& save, bool durable) const {
    files::ensurePrivateDirectory(folder_);
    const auto target = folder_ / (id + std::string(recordExtension));
    // Kept in the same folder so that the rename stays within one file system, where it replaces
    // the target in one step. Any failure before it leaves the earlier record untouched.
    auto unfinished = target;
    unfinished += ".tmp";
    const auto text = recordText(save);
    {
        files::FileDescriptor file(::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file) throw std::system_error(errno, std::generic_category(), "open " + unfinished.string());
        // One call may take only part of the text: of 500 bytes with 200 written, the loop goes on
        // with the last 300.
        for (std::string_view left = text; !left.empty();) {
            const auto written = ::write(file.get(), left.data(), left.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) throw std::system_error(errno, std::generic_category(), "write " + unfinished.string());
            left.remove_prefix(static_cast<std::size_t>(written));
        }
        // Must come before the rename, or a crash could leave the record's name on data that never
        // reached the disk. Only the record is flushed here, not the contents file it names.
        if (durable && ::fdatasync(file.get()) != 0)
            throw std::system_error(errno, std::generic_category(), "fsync " + unfinished.string());
    }
    fs::rename(unfinished, target);
    if (durable) flushFolder(folder_);
}

// Takes the record only. Its contents file stays, and orphans() lists it from then on. A record
// already gone is no error.
void PendingSaves::remove(const std::string& id) const {
    std::error_code ignored;
    fs::remove(folder_ / (id + std::string(recordExtension)), ignored);
}

void PendingSaves::sync() const {
    const files::FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder && errno == ENOENT) return;  // nothing was ever kept
    // syncfs covers the whole file system, so records written without `durable`, their renames and
    // the contents files all go in one call. Failure is logged, not thrown.
    if (folder && ::syncfs(folder.get()) == 0) return;
    log::logger("drive")->error("The kept saves of {} could not be flushed to the disk", folder_.string());
}

// Expects a map fresh from load(). If a record names "ab-3.contents", a left-over "ab-2.contents"
// is listed, and so is the file of a record that could not be read.
std::vector<fs::path> PendingSaves::orphans(const std::map<std::string, PendingSave>& saves) const {
    std::set<std::string> named;
    for (const auto& [id, save] : saves) named.insert(save.contents);
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder_, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.ends_with(contentsExtension) && !named.count(name)) found.push_back(it->path());
    }
    return found;
}

std::vector<UnsentNotice::File> PendingSaves::moveAside(const fs::path& mountpoint, const std::string& reason) const {
    UnsentFilesFolder unsent(mountpoint);
    std::vector<UnsentNotice::File> moved;
    const auto saves = load();
    const auto why = "pending when the Drive was removed";
    for (const auto& [id, save] : saves) {
        // Nothing to rescue: the save only moves or deletes an item, or its file was deleted here.
        if (save.contents.empty() || save.removed) continue;
        if (auto landed = unsent.adopt(contentsPath(save.contents), save.drivePath, why))
            moved.push_back({landed->filename().string(), reason});
    }
    // Uses the map loaded at the start, so files that saves name are not taken a second time as
    // orphans.
    for (const auto& orphan : orphans(saves)) {
        // No record tells the real name, so the start of the id stands in: "0a1b2c3d4e-2.contents"
        // gives "0a1b2c3d".
        const auto name = "fichier récupéré " + orphan.stem().string().substr(0, 8);
        if (auto landed = unsent.adopt(orphan, name, why)) moved.push_back({landed->filename().string(), reason});
    }
    // Comes last: an exception while files are being moved leaves every record in place for
    // another try.
    for (const auto& [id, save] : saves) remove(id);
    return moved;
}

}  // namespace platform::fileprovider
