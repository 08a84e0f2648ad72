#pragma once
// The Drive's shortcut on the desktop: a symbolic link named as the Drive is
// shown ("orvessa") to the domain's user-visible root, in the user's desktop
// folder, with the Drive's icon as its own (the GIO metadata the GTK file
// managers read; a desktop without gvfs keeps none, and the link goes
// without). A link is ours when its target text names the Drive or the
// application's folder ("Tarvolin"); only such a link is ever removed, and
// only the link itself. Anything else of that name is left alone. No access
// needs granting here, so no folder is ever asked of the user: without a
// desktop folder no shortcut is placed. Blocking; any thread.

#include "Contract/TarvolinContract.h"
#include "Platform/Settings/Settings.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tarvolin {

class DesktopShortcut {
public:
    // A failure whose what() is a French text fit for the Drive's status.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::string_view linkName = contract::driveDisplayName;
    static constexpr std::string_view bookmarkKey = "desktopFolderBookmark";

    using DesktopLocator = std::function<std::optional<std::filesystem::path>()>;
    using IconLocator = std::function<std::optional<std::filesystem::path>()>;

    // `desktopLocator` gives the XDG desktop folder (platform::DesktopFolder::location in production);
    // `iconLocator` the shortcut's icon file (DesktopIntegration::shortcutIcon), none when absent or empty.
    DesktopShortcut(platform::Settings& settings, DesktopLocator desktopLocator, IconLocator iconLocator = {});

    // The folder for the shortcut: one chosen before (remembered as a bookmark
    // under "desktopFolderBookmark"), used even when it is another folder now
    // at that path; else the XDG desktop folder when it exists. nullopt when
    // there is none. Throws Error when the remembered folder is gone.
    std::optional<std::filesystem::path> desktopFolder();

    // The icon for the shortcut, if any.
    std::optional<std::filesystem::path> icon() const;

    // Links linkName in `desktop` to `target` unless something of that name
    // exists already, then gives whatever is there `icon` (failing quietly);
    // returns whether something of that name exists now (a dangling link
    // counts). Throws Error when the link cannot be made.
    static bool placeShortcut(const std::filesystem::path& desktop, const std::filesystem::path& target,
                              const std::optional<std::filesystem::path>& icon = std::nullopt);

    // Removes linkName from `desktop` when it is our link. Throws Error when that removal fails.
    static void removeShortcut(const std::filesystem::path& desktop);

private:
    platform::Settings& settings_;
    DesktopLocator desktopLocator_;
    IconLocator iconLocator_;
};

}  // namespace tarvolin
