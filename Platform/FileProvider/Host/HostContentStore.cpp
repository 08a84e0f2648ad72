/*
 * Keeps file contents on disk under digest names and evicts the oldest used when space runs short.
 * A fetch goes from partialFile() to markComplete(), and a save from newStagingFile() to keep();
 * both end at the path contents() looks up. The file system holds nearly all the state: a name
 * without suffix means whole contents, and a modification time means last use, which touch()
 * renews and evict() sorts by. trim() and makeRoom() differ only in the condition they hand to
 * evict().
 */
#include "Platform/FileProvider/Host/HostContentStore.h"

#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/Files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view partialSuffix = ".partial";
constexpr std::size_t digestLength = 64;
// Stored contents named by the digest of their content key. A store without it named them by the content
// version alone, under which changed contents could keep their name.
constexpr std::string_view layout = "content keys\n";

// 64 hexadecimal digits: never empty, never "." or "..", whatever the value's length.
std::string digest(const Data& bytes) {
    // GLib allocates the text, so it is copied and then released with g_free.
    gchar* text = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    std::string name(text);
    g_free(text);
    return name;
}

void emptyFolder(const fs::path& folder) {
    std::error_code error;
    for (const auto& child : fs::directory_iterator(folder, error)) fs::remove_all(child.path(), error);
}

}  // namespace

HostContentStore::HostContentStore(fs::path folder) : HostContentStore(std::move(folder), Limits{}) {}

HostContentStore::HostContentStore(fs::path folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {
    for (const char* name : {"Contents", "Staging", "Incoming"}) {
        files::ensurePrivateDirectory(folder_ / name);
        fs::permissions(folder_ / name, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    emptyFolder(folder_ / "Staging");
    emptyFolder(folder_ / "Incoming");
    // Items stored under the earlier hexadecimal names, or under another layout, are never found again: they go.
    std::error_code error;
    // The layout file is written only after the old contents are cleared: a start cut short
    // between the two still finds the old layout and clears again.
    const bool sameLayout = files::readFile(folder_ / "layout") == layout;
    for (const auto& child : fs::directory_iterator(folder_ / "Contents", error))
        if (!sameLayout || child.path().filename().string().size() != digestLength) fs::remove_all(child.path(), error);
    if (!sameLayout) files::writeAtomically(folder_ / "layout", layout);
}

fs::path HostContentStore::itemFolder(const ItemIdentifier& identifier) const {
    return folder_ / "Contents" / digest(dataFromText(identifier));
}

// A fetch under way is not found here, as its name carries the partial suffix.
std::optional<fs::path> HostContentStore::contents(const ItemIdentifier& identifier, const Data& version) const {
    auto path = itemFolder(identifier) / digest(version);
    std::error_code error;
    if (fs::is_regular_file(path, error)) return path;
    return std::nullopt;
}

// Makes the item's folder and removes its other contents, which keeps one content per item.
// Removing the partial file of a download still running makes its later markComplete() fail with
// "no such file", which HostDownload accepts.
fs::path HostContentStore::prepare(const ItemIdentifier& identifier, const Data& version) {
    const auto folder = itemFolder(identifier);
    files::ensurePrivateDirectory(folder);
    const auto keepName = digest(version);
    std::error_code error;
    for (const auto& child : fs::directory_iterator(folder, error)) {
        const auto name = child.path().filename().string();
        // Names that continue with a dot belong to the same content: its partial file and whatever
        // a fetch keeps beside that.
        if (name != keepName && !name.starts_with(keepName + ".")) fs::remove(child.path(), error);
    }
    return folder / keepName;
}

fs::path HostContentStore::partialFile(const ItemIdentifier& identifier, const Data& version) {
    auto path = prepare(identifier, version);
    path += partialSuffix;
    return path;
}

// The rename stays within one folder, so the whole name appears in one step, never half written.
// For "ab.partial" the result is "ab", and files such as "ab.partial.x" are removed only once the
// rename has succeeded.
fs::path HostContentStore::markComplete(const fs::path& partialFile) {
    const auto partialName = partialFile.filename().string();
    if (!partialName.ends_with(partialSuffix)) throw std::invalid_argument("not a partial file");
    const auto target = partialFile.parent_path() / partialName.substr(0, partialName.size() - partialSuffix.size());
    fs::rename(partialFile, target);
    std::error_code error;
    for (const auto& child : fs::directory_iterator(partialFile.parent_path(), error))
        if (child.path().filename().string().starts_with(partialName + ".")) fs::remove(child.path(), error);
    return target;
}

fs::path HostContentStore::keep(const ItemIdentifier& identifier, const Data& version, const fs::path& file) {
    const auto target = prepare(identifier, version);
    std::error_code error;
    // A hard link cannot replace an existing name, so the old one goes first. Readers that have it
    // open keep their bytes.
    fs::remove(target, error);
    fs::create_hard_link(file, target, error);
    // Linking fails across file systems, for one; the copy then throws if it fails too. After a
    // link both names share one file, so writing to the staging file later would change the stored
    // contents.
    if (error) fs::copy_file(file, target, fs::copy_options::overwrite_existing);
    return target;
}

void HostContentStore::forget(const ItemIdentifier& identifier) {
    std::error_code error;
    fs::remove_all(itemFolder(identifier), error);
}

// A null time means now. It sets the modification time, the one evict() reads.
void HostContentStore::touch(const fs::path& contents) { ::utimensat(AT_FDCWD, contents.c_str(), nullptr, 0); }

namespace {

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return UINT64_MAX;  // unknown: nothing to free for it
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

}  // namespace

// Divides before multiplying, so the product cannot overflow. With the default limits a 10 GB disk
// reserves 500 MB, while a 100 GB disk's 5 GB is cut to 1 GiB. An unreadable disk size reserves
// nothing.
std::uint64_t HostContentStore::reserve() const {
    struct statvfs disk {};
    if (::statvfs(folder_.c_str(), &disk) != 0) return 0;
    const auto total = static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize;
    return std::min(limits_.reserveBytes, total / 100 * limits_.reservePercent);
}

template <class TooMuch>
std::uint64_t HostContentStore::evict(TooMuch tooMuch) {
    struct Stored {
        fs::path path;
        std::uint64_t size;
        struct timespec used;
    };
    std::vector<Stored> stored;
    std::uint64_t kept = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder_ / "Contents", error)) {
        std::error_code inner;
        for (const auto& file : fs::directory_iterator(item.path(), inner)) {
            struct stat info {};
            // lstat does not follow links, so a symbolic link is skipped as not regular.
            if (file.path().extension().string() == partialSuffix || ::lstat(file.path().c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            stored.push_back({file.path(), static_cast<std::uint64_t>(info.st_size), info.st_mtim});
            kept += static_cast<std::uint64_t>(info.st_size);
        }
    }
    std::sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    std::uint64_t evicted = 0;
    for (const auto& file : stored) {
        // Free space is measured again before each removal, not computed from sizes: a file that
        // is still open or has another hard link frees nothing when its name goes.
        if (!tooMuch(kept, freeBytes(folder_))) break;
        // A reader holding it open goes on reading: only the name goes.
        if (!fs::remove(file.path, error)) continue;
        kept -= file.size;
        evicted += file.size;
    }
    return evicted;
}

void HostContentStore::trim(bool now) {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (!now && at - lastTrim_.load() < 2000) return;
    lastTrim_ = at;
    const auto room = reserve();
    // Either reason is enough, and eviction stops once both are met; contents exactly at the bound
    // stay.
    evict([&](std::uint64_t kept, std::uint64_t free) { return kept > limits_.contentsBytes || free < room; });
}

// False covers both enough room already and nothing left to evict. With a 1 GiB reserve and the
// default 4 MiB, eviction goes on while less than 1028 MiB is free.
bool HostContentStore::makeRoom(std::uint64_t bytes) {
    const auto room = reserve() + bytes;
    if (freeBytes(folder_ / "Contents") >= room) return false;
    return evict([&](std::uint64_t, std::uint64_t free) { return free < room; }) > 0;
}

fs::path HostContentStore::newStagingFile() {
    static std::atomic<unsigned long> counter{0};
    for (;;) {
        // Appended piece by piece: "s" + a temporary makes GCC 12 warn falsely (-Wrestrict).
        auto name = std::string("s").append(std::to_string(getpid())).append("-").append(std::to_string(++counter));
        auto path = folder_ / "Staging" / name;
        // O_EXCL makes creation the test for a free name: if the name is taken, the loop tries the
        // next number. The descriptor closes on return and the empty file stays, holding the name.
        if (const files::FileDescriptor created(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
            created)
            return path;
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "staging file");
    }
}

}  // namespace platform::fileprovider
