#pragma once
// The login item as an XDG autostart entry: "<desktop id>.desktop" in
// $XDG_CONFIG_HOME/autostart, which the session starts at login. Status:
// `enabled` when the entry is there and neither hidden ("Hidden=true") nor
// turned off ("X-GNOME-Autostart-enabled=false"); `notRegistered` when it is
// absent, hidden or turned off; `notFound` when its Exec names a program that
// no longer exists (an absolute path that is not an executable file, or a
// name found nowhere on $PATH). `requiresApproval` never occurs: autostart
// needs no approval on Linux. Stateless over its folder: any thread.

#include "Platform/Desktop/LoginItemService.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class XdgAutostart final : public LoginItemService {
public:
    // `program` is what the entry starts (the running program's absolute path in the application).
    XdgAutostart(std::filesystem::path folder, std::string desktopId, std::filesystem::path program,
                 std::vector<std::string> arguments = {});

    // $XDG_CONFIG_HOME/autostart.
    static std::filesystem::path defaultFolder();
    // The absolute path of the running program (/proc/self/exe); `fallback`
    // when it cannot be read.
    static std::filesystem::path runningProgram(const std::filesystem::path& fallback);

    std::filesystem::path entryFile() const;
    Status status() const override;
    // Writes the entry (0644), replacing one that was there.
    void registerItem() override;
    // Removes the entry; an absent entry is no error.
    void unregisterItem() override;

    // The entry's text for `program`.
    std::string entryText() const;
    // The keys of the "[Desktop Entry]" group of a desktop file's text.
    static std::map<std::string, std::string> desktopEntryKeys(const std::string& text);
    // The program named by an Exec value (its first word, quotes removed).
    static std::optional<std::string> execProgram(const std::string& exec);
    // One Exec argument, quoted where the desktop-entry format asks for it.
    static std::string quoteExecArgument(const std::string& argument);

private:
    std::filesystem::path folder_;
    std::string desktopId_;
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
};

}  // namespace platform
