#pragma once

// A fresh private folder (mode 0700) under the system's temporary folder, removed with
// everything in it when the object goes away. Not thread-safe; a plain owned value.

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Whether this process may mount here: a tmpfs mounted and unmounted on a probe folder in `temp`.
bool canMountTmpfs(const TempDir& temp);

// A script in `temp` that runs `program` (replacing itself, so keeping its process id) with its XDG
// configuration, data and cache folders under `temp`, after the shell lines of `prelude`.
std::filesystem::path programInTemp(const TempDir& temp, const std::filesystem::path& program,
                                    const std::string& prelude = "");

}  // namespace testsupport
