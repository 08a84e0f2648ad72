#pragma once
// Where the user's desktop folder is, as xdg-user-dir DESKTOP tells it: the
// XDG_DESKTOP_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
// Any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class DesktopFolder {
public:
    // The folder named by the user's configuration, whether it exists or not;
    // nullopt when the configuration disables it (points at the home folder).
    static std::optional<std::filesystem::path> location();

    // The same rule over a given user-dirs.dirs text and home folder.
    static std::optional<std::filesystem::path> locationFrom(std::optional<std::string_view> userDirs,
                                                             const std::filesystem::path& home);
};

}  // namespace platform
