#pragma once
// A file's own icon as the GTK file managers and desktops show it (Files,
// Nemo, the desktop's icons): the GIO metadata "metadata::custom-icon", the
// address of an icon file, kept by the desktop's metadata service (gvfs). It
// is set on the item itself, a symbolic link included, not on its target.
// Blocking (a call to that service); any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::desktop {

class CustomFileIcon {
public:
    static constexpr std::string_view attribute = "metadata::custom-icon";

    // Gives `item` the icon in the file `icon`. False, with why in `why` when given, where the desktop keeps
    // no metadata (no gvfs) or its service refused.
    static bool set(const std::filesystem::path& item, const std::filesystem::path& icon, std::string* why = nullptr);
};

}  // namespace platform::desktop
