#pragma once
// The application's place on the desktop, installed for the user at each
// start when something differs: the desktop entry "fr.varnell.Tarvolin.desktop"
// (Exec=tarvolin %U, the "tarvolin" address scheme), the icon, the Drive's icon
// (the desktop shortcut's), and the
// file-manager entries "Envoyer avec orvessa…" (and "Copier un lien orvessa")
// for GNOME Files (a script), Nemo (actions) and Dolphin (a service menu), each
// calling "tarvolin --finder-action send|copyLink FILE…". The templates are in
// the project's data/ folder. Blocks on the file system; any thread.

#include "Platform/Desktop/DesktopFiles.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace tarvolin {

class DesktopIntegration {
public:
    // Where the icons go, under $XDG_DATA_HOME.
    static constexpr const char* applicationIconPath = "icons/hicolor/scalable/apps/fr.varnell.Tarvolin.svg";
    static constexpr const char* driveIconPath = "icons/hicolor/scalable/apps/fr.varnell.Tarvolin.Drive.svg";

    // The templates in `dataFolder` and their places under `dataHome` ($XDG_DATA_HOME).
    static std::vector<platform::desktop::DesktopFiles::File> files(const std::filesystem::path& dataFolder,
                                                                    const std::filesystem::path& dataHome);
    // Installs them for `program`; when something changed, makes the entry the
    // handler of "tarvolin:" addresses and refreshes the entries' cache (helpers
    // started without waiting). Returns whether something changed; never throws.
    static bool install(const std::filesystem::path& dataFolder, const std::filesystem::path& dataHome,
                        const std::filesystem::path& program, bool runHelpers = true);
    // The desktop shortcut's icon as installed under `dataHome`: the Drive's, else the application's; none
    // before the first install.
    static std::optional<std::filesystem::path> shortcutIcon(const std::filesystem::path& dataHome);
    // The data/ folder of the build's sources, else /usr/share/tarvolin.
    static std::filesystem::path defaultDataFolder();
};

}  // namespace tarvolin
