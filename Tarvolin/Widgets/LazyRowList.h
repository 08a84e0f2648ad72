#pragma once
// A vertical list of row widgets over a Qt list model that makes widgets only
// for the rows on screen and reuses them as it scrolls: a list of thousands
// of entries costs a screenful of widgets, not one per entry. Every row has
// the height of the first one made. The list is as tall as its rows up to
// `visibleRowLimit` of them, and scrolls beyond.
//
// Threads: GUI thread.

#include <QAbstractScrollArea>
#include <QModelIndex>
#include <functional>
#include <vector>

class QAbstractItemModel;

namespace tarvolin {

class LazyRowList final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Makes an empty row; `bind` then shows one entry of the model in it.
    using MakeRow = std::function<QWidget*()>;
    using BindRow = std::function<void(QWidget* row, const QModelIndex& index)>;

    LazyRowList(QAbstractItemModel& model, MakeRow make, BindRow bind, int spacing, int visibleRowLimit,
                QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The row widgets made so far, on screen or kept for reuse.
    int madeRowCount() const { return int(rows_.size()); }
    void scrollToRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void modelChanged();
    void updateScrollRange();
    void layOutRows();
    int rowHeight() const;
    int pitch() const { return rowHeight() + spacing_; }
    int contentHeight() const;

    QAbstractItemModel& model_;
    MakeRow make_;
    BindRow bind_;
    int spacing_;
    int visibleRowLimit_;
    mutable int rowHeight_ = 0;
    std::vector<QWidget*> rows_;
};

}  // namespace tarvolin
