/*
 * Watches a window through an event filter and, when it shows or grows, computes a frame that fits
 * the screen and applies it. fitted is plain geometry on outer frames; fit supplies the frame, the
 * minimum size and the available area, and converts the result back to the window's inner size.
 */
#include "Tarvolin/Widgets/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tarvolin {

namespace {

// Where a span of `length` starts to lie inside [areaStart, areaStart + areaLength), its start kept in sight.
int placedStart(int start, int length, int areaStart, int areaLength) {
    // The outer max wins, so the start stays visible. In an area of 0 to 1920, a span of 400 at
    // 1800 moves to 1520, while one of 2000 starts at 0.
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

}  // namespace

void ScreenFit::keep(QWidget* window) { window->installEventFilter(new ScreenFit(window)); }

ScreenFit::ScreenFit(QWidget* window) : QObject(window), window_(window) {}

QRect ScreenFit::fitted(const QRect& frame, const QSize& minimumFrame, const QRect& available) {
    const QSize size(std::min(frame.width(), std::max(available.width(), minimumFrame.width())),
                     std::min(frame.height(), std::max(available.height(), minimumFrame.height())));
    return {QPoint(placedStart(frame.x(), size.width(), available.x(), available.width()),
                   placedStart(frame.y(), size.height(), available.y(), available.height())),
            size};
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    // resize() and move() in fit() can send events back here; fitting_ stops them from starting
    // another fit.
    if (watched == window_ && !fitting_) {
        if (event->type() == QEvent::Show) {
            fit();
        } else if (event->type() == QEvent::Resize && window_->isVisible()) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            const bool grew = resize->size().width() > resize->oldSize().width() ||
                              resize->size().height() > resize->oldSize().height();
            if (grew) fit();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScreenFit::fit() {
    if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const QRect frame = window_->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    // The corner may lie outside every screen.
    if (!screen) screen = window_->screen();
    if (!screen) return;
    // The desktop's frame (title bar, borders) around the window, as far as it is known yet.
    const QSize border = frame.size() - window_->size();
    const QRect place = fitted(frame, window_->minimumSize() + border, screen->availableGeometry());
    if (place == frame) return;
    fitting_ = true;
    // resize() takes the size without the desktop's frame, while move() takes the position with
    // it.
    if (place.size() != frame.size()) window_->resize(place.size() - border);
    if (place.topLeft() != frame.topLeft()) window_->move(place.topLeft());
    fitting_ = false;
}

}  // namespace tarvolin
