#pragma once
// Where files that did not reach the Drive go for the user to see them: the
// folder beside the mount point named after it, "<name> (fichiers non
// envoyés)". It takes saves the service refused, those still pending when the
// Drive is removed, what was written into the mount point while nothing served
// it, and kept contents whose record was lost. Each arrives under its place in
// the Drive ("Documents/lettre.txt"), the folders made as needed; a name
// already there gets " 2", " 3"... before its extension, and a name too long
// for that is shortened, its extension kept. Each arrival is logged (category
// "drive").
// Any thread: each call works on the file system alone, never through a link.

#include <filesystem>
#include <optional>
#include <string>

namespace platform::fileprovider {

class UnsentFilesFolder {
public:
    explicit UnsentFilesFolder(const std::filesystem::path& mountpoint);

    const std::filesystem::path& path() const { return folder_; }

    // Moves the entry `entry` of the open folder `from` in at `drivePath`, a
    // path relative to the Drive's root (a file still being written goes on
    // being written there); `why` says in the log line how it came. Where it
    // landed, or nullopt (logged) when it could not be moved.
    std::optional<std::filesystem::path> adopt(int from, const std::string& entry, const std::string& drivePath,
                                               const std::string& why);
    // The same for `file`.
    std::optional<std::filesystem::path> adopt(const std::filesystem::path& file, const std::string& drivePath,
                                               const std::string& why);

    // "rapport.txt", then "rapport 2.txt", "rapport 3.txt"..., each at most 255 bytes.
    static std::string candidate(const std::string& name, int attempt);

private:
    std::filesystem::path folder_;
};

}  // namespace platform::fileprovider
