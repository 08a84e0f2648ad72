#include "Tarvolin/Shell/PopoverWindow.h"

#include "Tarvolin/Views/TransferDropZone.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace tarvolin {

namespace {

// A click on the icon reaches us this long at most after the focus loss it caused.
constexpr qint64 iconClickAfterFocusLoss = 300;

int clampedStart(int start, int length, int areaStart, int areaLength) {
    return std::clamp(start, areaStart, std::max(areaStart, areaStart + areaLength - length));
}

}  // namespace

PopoverWindow::PopoverWindow(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("PopoverWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The window's size is its content's, again at each change of the content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Drag events go to the widget under the pointer, not to the window.
    qApp->installEventFilter(this);
}

PopoverWindow::~PopoverWindow() { qApp->removeEventFilter(this); }

QPoint PopoverWindow::placement(const QRect& iconGeometry, const QPoint& pointer, const QSize& size,
                                const QRect& available) {
    QRect anchor = iconGeometry.isValid() ? iconGeometry : QRect(pointer, QSize(1, 1));
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1;
    // A panel at the bottom: the window opens above the icon.
    if (y + size.height() > available.bottom() + 1 && anchor.top() - size.height() >= available.top())
        y = anchor.top() - size.height();
    return {clampedStart(x, size.width(), available.left(), available.width()),
            clampedStart(y, size.height(), available.top(), available.height())};
}

void PopoverWindow::present(const QRect& iconGeometry) {
    iconGeometry_ = iconGeometry;
    pointer_ = QCursor::pos();
    // The layouts of a hidden window drop their requests: sizes that changed
    // while it was closed are taken afresh before it is measured.
    for (QWidget* child : findChildren<QWidget*>()) child->updateGeometry();
    layout()->activate();
    place();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::place() {
    QPoint probe = iconGeometry_.isValid() ? iconGeometry_.center() : pointer_;
    QScreen* screen = QGuiApplication::screenAt(probe);
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    move(placement(iconGeometry_, pointer_, size(), available));
}

void PopoverWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Grown or shrunk while open: still under the icon (or above it) and on the screen.
    if (isVisible()) place();
}

void PopoverWindow::toggle(const QRect& iconGeometry) {
    if (isVisible()) {
        hide();
        // Hiding the active window deactivates it first: that was not a focus loss.
        closedByFocusLoss_.invalidate();
        return;
    }
    if (closedByFocusLoss_.isValid() && closedByFocusLoss_.elapsed() < iconClickAfterFocusLoss) {
        closedByFocusLoss_.invalidate();
        return;
    }
    present(iconGeometry);
}

bool PopoverWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible() && !dragOver_) {
        closedByFocusLoss_.start();
        hide();
    }
    return QWidget::event(event);
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    switch (event->type()) {
    case QEvent::DragEnter:
        if (TransferDropZone::accepts(static_cast<QDragEnterEvent*>(event)->mimeData())) dragOver_ = true;
        break;
    case QEvent::DragLeave: dragOver_ = false; break;
    case QEvent::Drop:
        dragOver_ = false;
        // The file manager kept the focus during the drag: take it back, so
        // that a click elsewhere closes the window again.
        activateWindow();
        break;
    default: break;
    }
    return false;
}

}  // namespace tarvolin
