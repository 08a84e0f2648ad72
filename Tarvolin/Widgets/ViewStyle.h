#pragma once
// The views' shared vocabulary of text styles, colours and spacing: one table
// of text styles relative to the application font (the way a desktop's own
// styles relate to its body size), and the few colours every view uses, taken
// from the application palette so light and dark themes both read well.
//
// Threads: GUI thread (they read the application font and palette).

#include <QColor>
#include <QFont>

namespace tarvolin {

enum class TextStyle { title2, title3, headline, subheadline, callout, body, footnote, caption, caption2 };

// The application font at the style's size and weight. Headline is the body
// size at semibold unless a weight is given.
QFont viewFont(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospacedDigits = false);
// A font of a fixed point size (a "system font at size N" of the designs), scaled
// like the styles so it keeps its proportion to the body text.
QFont fixedSizeFont(qreal macPoints, QFont::Weight weight = QFont::Normal);

QColor accentColor();
QColor secondaryTextColor();
// A faint fill for badges and code boxes: the text colour at low alpha.
QColor quaternaryFill();
// Fixed red and green that stay readable on light and dark palettes.
QColor redColor();
QColor greenColor();
// The colour with its alpha multiplied by `opacity`.
QColor withOpacity(QColor colour, qreal opacity);

// Points of the layouts are device-independent pixels; these name the
// ones several views share.
namespace spacing {
inline constexpr int defaultPadding = 16;  // the platform's default padding
inline constexpr int rowSpacing = 8;
}  // namespace spacing

}  // namespace tarvolin
