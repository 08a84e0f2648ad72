/*
 * Paints a QIcon scaled to the widget, over an optional rounded background. The setters store
 * their values and request a repaint; paintEvent does the drawing.
 */
#include "Tarvolin/Widgets/IconView.h"

#include <QPainter>

namespace tarvolin {

IconView::IconView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconView::setIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

void IconView::setBackground(const QColor& fill, qreal radius, int inset) {
    background_ = fill;
    radius_ = radius;
    inset_ = inset;
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // An invalid colour, as before setBackground is called, means no fill; the inset still applies
    // to the icon.
    if (background_.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    if (icon_.isNull()) return;
    QRect area = rect().adjusted(inset_, inset_, -inset_, -inset_);
    icon_.paint(&painter, area, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace tarvolin
