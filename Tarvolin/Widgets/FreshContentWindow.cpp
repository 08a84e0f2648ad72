#include "Tarvolin/Widgets/FreshContentWindow.h"

#include <QHideEvent>
#include <QVBoxLayout>

namespace tarvolin {

FreshContentWindow::FreshContentWindow(std::function<QWidget*()> makeContent, QWidget* parent)
    : QWidget(parent, Qt::Window), makeContent_(std::move(makeContent)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSizeConstraint(QLayout::SetFixedSize);
}

void FreshContentWindow::setVisible(bool visible) {
    // Made before the window shows, so that it opens at the content's size.
    if (visible && !content_) {
        content_ = makeContent_();
        layout_->addWidget(content_);
    }
    QWidget::setVisible(visible);
}

void FreshContentWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !content_) return;
    // Later: the content may be the sender of the close (its "Annuler", say).
    QWidget* closed = content_;
    content_ = nullptr;
    layout_->removeWidget(closed);
    closed->hide();
    closed->deleteLater();
}

}  // namespace tarvolin
