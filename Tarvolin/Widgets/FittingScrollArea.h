#pragma once
// A vertical scroll area that asks for the height of its content, so a
// window sized to its content grows with the list until its own maximum and
// only then scrolls.
//
// Threads: GUI thread.

#include <QScrollArea>

namespace tarvolin {

class FittingScrollArea final : public QScrollArea {
    Q_OBJECT
public:
    explicit FittingScrollArea(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

}  // namespace tarvolin
