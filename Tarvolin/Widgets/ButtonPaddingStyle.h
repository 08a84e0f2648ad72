#pragma once
// The application's style with room around the push buttons' titles: some
// desktop styles (Fusion, which Qt uses where the desktop names none) leave
// the title a few pixels from the border. A bordered push button is made at
// least as wide as its title and icon plus `padding` on each side; styles
// that already leave that much are unchanged, flat buttons too.
//
// Threads: GUI thread.

#include <QProxyStyle>

namespace tarvolin {

class ButtonPaddingStyle final : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int padding = 12;  // between the title and the border, in pixels

    // Takes ownership of `base` (the application's style when null).
    explicit ButtonPaddingStyle(QStyle* base = nullptr);

    // Wraps the application's current style.
    static void install();

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
};

}  // namespace tarvolin
