#pragma once
// The system symbols the views name ("link", "paperplane", ...) and the
// application's own artwork ("MenuBarIcon", "DriveIcon") as icons. Symbols go
// through one table to freedesktop icon-theme names, with our own SVGs when
// the theme lacks one (and offscreen), and are recoloured like symbolic icons.
//
// Threads: GUI thread.

#include <QColor>
#include <QIcon>
#include <QString>
#include <string_view>

namespace tarvolin {

// The symbol in the palette's text colour; an unknown name gives a null icon.
QIcon symbolIcon(std::string_view systemSymbolName);
// The symbol in the given colour.
QIcon symbolIcon(std::string_view systemSymbolName, const QColor& tint);
// The theme name the symbol maps to; empty for an unknown name.
std::string_view themeIconName(std::string_view systemSymbolName);

// Our own artwork by asset name, in its own colours; null for an unknown name.
QIcon artworkIcon(std::string_view assetName);
// The resource path of the artwork's SVG; empty for an unknown name.
QString artworkPath(std::string_view assetName);

}  // namespace tarvolin
