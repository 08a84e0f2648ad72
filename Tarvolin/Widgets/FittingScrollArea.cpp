#include "Tarvolin/Widgets/FittingScrollArea.h"

#include <QEvent>
#include <QScrollBar>

namespace tarvolin {

FittingScrollArea::FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
}

QSize FittingScrollArea::sizeHint() const {
    if (!widget()) return QScrollArea::sizeHint();
    QSize content = widget()->sizeHint();
    int frame = 2 * frameWidth();
    return {content.width() + frame + verticalScrollBar()->sizeHint().width(), content.height() + frame};
}

bool FittingScrollArea::hasHeightForWidth() const { return widget() && widget()->hasHeightForWidth(); }

int FittingScrollArea::heightForWidth(int width) const {
    if (!hasHeightForWidth()) return QScrollArea::heightForWidth(width);
    int frame = 2 * frameWidth();
    // The width left beside a scroll bar: the content is at least this wide.
    return widget()->heightForWidth(width - frame - verticalScrollBar()->sizeHint().width()) + frame;
}

// The area filters its content's events (QScrollArea installs the filter).
bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace tarvolin
