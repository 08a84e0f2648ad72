#pragma once
// Where files that did not reach the Drive go for the user to see them: the
// folder beside the mount point named after it, "<name> (fichiers non
// envoyés)". It takes what was written into the mount point while nothing
// served it (found under the next mount), and kept contents whose record was
// lost. A name already there gets " 2", " 3"... before its extension. Each
// arrival is logged (category "drive").
// Any thread: each call works on the file system alone.

#include <filesystem>
#include <string>

namespace platform::fileprovider {

class UnsentFilesFolder {
public:
    explicit UnsentFilesFolder(const std::filesystem::path& mountpoint);

    const std::filesystem::path& path() const { return folder_; }

    // Moves the entry `entry` of the open folder `from` in as `name` (a file
    // still being written goes on being written there); `why` says in the log
    // line how it came. Whether it did; a failure is logged.
    bool adopt(int from, const std::string& entry, const std::string& name, const std::string& why);
    // The same for `file`.
    bool adopt(const std::filesystem::path& file, const std::string& name, const std::string& why);

private:
    std::filesystem::path folder_;
};

}  // namespace platform::fileprovider
