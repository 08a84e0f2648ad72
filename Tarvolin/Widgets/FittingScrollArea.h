#pragma once
// A vertical scroll area that asks for the height of its content, so a
// window sized to its content grows with the list until its own maximum and
// only then scrolls. A change of the content's size reaches the layouts
// around the area (a scroll area's content is not in its parent's layout).
//
// Threads: GUI thread.

#include <QScrollArea>

namespace tarvolin {

class FittingScrollArea final : public QScrollArea {
    Q_OBJECT
public:
    explicit FittingScrollArea(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The content's height at a width, for contents whose height follows it
    // (wrapped text): the window then sizes to what the content really takes.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tarvolin
