/*
 * Moves files into a folder beside the mount point by renaming them, so contents are not copied
 * and an open descriptor keeps writing to the same file. A Drive path is split into pieces, the
 * folders are made and opened one inside the other by descriptor, and the last piece becomes the
 * name. candidate() then proposes names until a rename finds a free one. Failures end in a log
 * line and nullopt, with the file left where it was.
 */
#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"

#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

constexpr int attempts = 1000;
constexpr std::size_t maximumNameBytes = 255;
// A longer "extension" is part of the name rather than a type to keep.
constexpr std::size_t longestKeptExtension = 32;

// At most `bytes` bytes, never cutting a UTF-8 sequence.
std::string cut(const std::string& text, std::size_t bytes) {
    // For "abé", four bytes, and a limit of 3, the byte at index 3 continues the "é", so the end
    // steps back to 2 and "ab" is returned.
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The folders of a place in the Drive, then its name; what cannot be a name here is left out.
std::vector<std::string> piecesOf(const std::string& drivePath) {
    // "Documents/../lettre.txt" gives "Documents" and "lettre.txt". Dropping ".." keeps the result
    // inside the folder, and dropping empty pieces takes care of leading, doubled and trailing
    // slashes.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= drivePath.size()) {
        auto end = drivePath.find('/', start);
        if (end == std::string::npos) end = drivePath.size();
        auto piece = drivePath.substr(start, end - start);
        if (!piece.empty() && piece != "." && piece != ".." && piece.size() <= maximumNameBytes)
            pieces.push_back(std::move(piece));
        start = end + 1;
    }
    return pieces;
}

// The folder `name` inside `parent`, made when missing; never through a link.
files::FileDescriptor subfolder(int parent, const std::string& name) {
    // A folder already there is fine, but so is any other entry of that name as far as mkdirat
    // tells. The open below sorts them out: it fails on a plain file or a link, and the caller
    // sees an empty descriptor.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return files::FileDescriptor();
    return files::FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

UnsentFilesFolder::UnsentFilesFolder(const fs::path& mountpoint)
    : folder_(mountpoint.parent_path() / (mountpoint.filename().string() + " (fichiers non envoyés)")) {}

std::string UnsentFilesFolder::candidate(const std::string& name, int attempt) {
    // Appended piece by piece: " " + a temporary makes GCC 12 warn falsely (-Wrestrict).
    const std::string suffix = attempt == 1 ? "" : std::string(" ").append(std::to_string(attempt));
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" becomes ".profile 2". Only the last
    // dot counts: "a.tar.gz" becomes "a.tar 2.gz".
    const bool keepsExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= longestKeptExtension;
    const std::string stem = keepsExtension ? name.substr(0, dot) : name;
    const std::string extension = keepsExtension ? name.substr(dot) : "";
    // Only the stem is shortened. With 251 bytes of stem and ".txt", attempt 2 leaves 255 - 2 - 4
    // = 249 bytes for the stem. For the attempts adopt() makes, the suffix has at most 5 bytes and
    // the extension 32, so at least 218 remain and the subtraction cannot wrap.
    return cut(stem, maximumNameBytes - suffix.size() - extension.size()) + suffix + extension;
}

std::optional<fs::path> UnsentFilesFolder::adopt(int from, const std::string& entry, const std::string& drivePath,
                                                 const std::string& why) {
    auto log = platform::log::logger("drive");
    auto pieces = piecesOf(drivePath);
    const std::string name = pieces.empty() ? "fichier" : pieces.back();
    if (!pieces.empty()) pieces.pop_back();
    int error = 0;
    try {
        files::ensurePrivateDirectory(folder_);
        files::FileDescriptor into(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Thrown to reach the catch below, which logs it and returns nullopt like the other
        // failures here.
        if (!into) throw std::system_error(errno, std::generic_category(), folder_.string());
        fs::path place = folder_;
        // A folder that cannot be made (a file holds its name) leaves the file one level up.
        for (const auto& piece : pieces) {
            auto next = subfolder(into.get(), piece);
            if (!next) break;
            // The descriptor and the path advance together: the first is what the rename uses, the
            // second is what the log and the caller get.
            into = std::move(next);
            place /= piece;
        }
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            const auto target = candidate(name, attempt);
            // The kernel checks for the name and renames in one step, so a file that appears
            // meanwhile is not overwritten; it only costs another attempt.
            if (::renameat2(from, entry.c_str(), into.get(), target.c_str(), RENAME_NOREPLACE) == 0) {
                log->warn("\"{}\" ({}) did not reach the Drive; it is kept in {}", drivePath, why,
                          (place / target).string());
                return place / target;
            }
            // Another name helps only when this one is taken. Other errors, such as a source on
            // another file system, would come back for each name.
            if (errno != EEXIST) break;
        }
        error = errno;
    } catch (const std::exception& failure) {
        log->error("\"{}\" ({}) could not be moved to {}: {}", drivePath, why, folder_.string(), failure.what());
        return std::nullopt;
    }
    log->error("\"{}\" ({}) could not be moved to {}: {}", drivePath, why, folder_.string(), std::strerror(error));
    return std::nullopt;
}

std::optional<fs::path> UnsentFilesFolder::adopt(const fs::path& file, const std::string& drivePath,
                                                 const std::string& why) {
    // Kept open until the other overload has returned, since the entry is named relative to it.
    const files::FileDescriptor from(
        ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) {
        platform::log::logger("drive")->error("{} ({}) could not be reached: {}", file.string(), why,
                                              std::strerror(errno));
        return std::nullopt;
    }
    return adopt(from.get(), file.filename().string(), drivePath, why);
}

}  // namespace platform::fileprovider
