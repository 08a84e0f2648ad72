/*
 * Shows a model through a small pool of widgets that are rebound to other entries as the list
 * scrolls. The connected model signals all lead to modelChanged, which recomputes the scroll
 * range, lays the rows out again and tells the surrounding layout about the new height. Resizing
 * and scrolling end in layOutRows too. Since a widget is not tied to one entry, bind has to set
 * everything a row shows.
 */
#include "Tarvolin/Widgets/LazyRowList.h"

#include <QAbstractItemModel>
#include <QScrollBar>
#include <algorithm>

namespace tarvolin {

LazyRowList::LazyRowList(QAbstractItemModel& model, MakeRow make, BindRow bind, int spacing, int visibleRowLimit,
                         QWidget* parent)
    : QAbstractScrollArea(parent),
      model_(model),
      make_(std::move(make)),
      bind_(std::move(bind)),
      spacing_(spacing),
      visibleRowLimit_(std::max(1, visibleRowLimit)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &LazyRowList::modelChanged);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &LazyRowList::modelChanged);
    connect(&model_, &QAbstractItemModel::rowsMoved, this, &LazyRowList::modelChanged);
    connect(&model_, &QAbstractItemModel::dataChanged, this, &LazyRowList::modelChanged);
    connect(&model_, &QAbstractItemModel::modelReset, this, &LazyRowList::modelChanged);
    connect(&model_, &QAbstractItemModel::layoutChanged, this, &LazyRowList::modelChanged);
    modelChanged();
}

int LazyRowList::rowHeight() const {
    // Measured once, after the first row was bound to an entry, then kept. The minimum of 1 keeps
    // the division by pitch() in layOutRows away from zero as long as the spacing is not negative.
    if (rowHeight_ == 0 && !rows_.empty()) rowHeight_ = std::max(1, rows_.front()->sizeHint().height());
    return rowHeight_ > 0 ? rowHeight_ : 1;
}

int LazyRowList::contentHeight() const {
    int count = model_.rowCount();
    return count == 0 ? 0 : count * pitch() - spacing_;
}

QSize LazyRowList::sizeHint() const {
    int shown = std::min(model_.rowCount(), visibleRowLimit_);
    int width = rows_.empty() ? 0 : rows_.front()->sizeHint().width();
    // Spacing lies between rows, not after the last: three rows of 40 with spacing 10 need 3 * 50
    // - 10 = 140.
    return {width, shown == 0 ? 0 : shown * pitch() - spacing_};
}

QSize LazyRowList::minimumSizeHint() const { return {0, sizeHint().height()}; }

void LazyRowList::scrollToRow(int row) { verticalScrollBar()->setValue(row * pitch()); }

void LazyRowList::modelChanged() {
    // The first row made gives every row its height.
    if (rows_.empty() && model_.rowCount() > 0) {
        QWidget* first = make_();
        first->setParent(viewport());
        bind_(first, model_.index(0, 0));
        rows_.push_back(first);
    }
    // The range goes first: it clamps the scroll position to the new content, and layOutRows reads
    // that position.
    updateScrollRange();
    layOutRows();
    updateGeometry();
}

void LazyRowList::updateScrollRange() {
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(pitch());
}

void LazyRowList::layOutRows() {
    const int count = model_.rowCount();
    const int top = verticalScrollBar()->value();
    // Until the layout gives the list its height (a widget not shown yet has
    // a default size), the rows it asked for.
    const int height = isVisible() ? std::max(viewport()->height(), sizeHint().height()) : sizeHint().height();
    // With a pitch of 50, a top of 120 and a height of 200, first is 2 and last is 320 / 50 + 1 =
    // 7, so five rows cover the partly visible ones at both ends. The first is placed at 2 * 50 -
    // 120 = -20.
    const int first = std::min(count, top / pitch());
    const int last = std::min(count, (top + height) / pitch() + 1);
    const int needed = std::max(0, last - first);
    while (int(rows_.size()) < needed) {
        QWidget* row = make_();
        row->setParent(viewport());
        rows_.push_back(row);
    }
    for (int slot = 0; slot < int(rows_.size()); ++slot) {
        QWidget* row = rows_[slot];
        if (slot >= needed) {
            row->hide();
            continue;
        }
        int index = first + slot;
        bind_(row, model_.index(index, 0));
        row->setGeometry(0, index * pitch() - top, viewport()->width(), rowHeight());
        row->show();
    }
}

void LazyRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    layOutRows();
}

void LazyRowList::scrollContentsBy(int, int) { layOutRows(); }

}  // namespace tarvolin
