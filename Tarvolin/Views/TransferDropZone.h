#pragma once
// The dashed target onto which files and folders are dragged from the file
// manager. It accepts only local file addresses, lights up in the accent
// colour while such a drag hovers (the stroke and fill at once, the hint's
// symbol and title with a 0.15 s ease-out), and turns each dropped item into file
// entries off the GUI thread, calling its owner once per item (a folder gives
// all its files, a failure an empty list).
//
// Threads: GUI thread, except `onDrop`, which is called on a worker thread;
// an owner that touches views or models hops to the main queue itself.

#include "Tarvolin/Transfers/TransferFileEntry.h"

#include <QColor>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

class QBoxLayout;
class QLabel;
class QMimeData;
class QVariantAnimation;

namespace tarvolin {

class IconView;
class SpaceWrappedLabel;

class TransferDropZone final : public QWidget {
    Q_OBJECT
public:
    using DropAction = std::function<void(std::vector<TransferFileEntry>)>;

    explicit TransferDropZone(DropAction onDrop, QWidget* parent = nullptr);

    bool isTargeted() const { return targeted_; }
    // Too low for the icon above the title and the detail: the icon and the
    // title side by side on one line, without the detail.
    bool isCompact() const { return compact_; }
    // Starts expanding every local file address of the drop; true when there was at least one item.
    bool handleDrop(const QList<QUrl>& urls);
    // Whether a drag carrying this data may be dropped here.
    static bool accepts(const QMimeData* data);
    // The hint's change between the resting and the targeted look.
    const QVariantAnimation* hintAnimation() const { return hintAnimation_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // A dropped item's expansion started (GUI thread); `onDrop` follows with its entries.
    void expansionStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The colours of the hint's symbol and title.
    struct HintLook {
        QColor symbol;
        QColor title;
    };
    HintLook hintLook(bool targeted) const;
    void setTargeted(bool targeted);
    void showHint(const HintLook& look);
    // The column's icon shrinks to the room the title and detail leave, down to
    // the title's height, its spacing too; with less room, one line.
    void fitToHeight();
    void layOut(bool compact, int iconSide, int spacing);

    DropAction onDrop_;
    bool targeted_ = false;
    QVariantAnimation* hintAnimation_;
    const char* symbolName_ = "arrow.down.doc";
    HintLook shownHint_;
    HintLook hintFrom_;
    HintLook hintTo_;
    bool compact_ = false;
    int iconSide_ = 0;
    int spacing_ = 0;
    QBoxLayout* labelLayout_;
    IconView* symbol_;
    QLabel* hint_;
    SpaceWrappedLabel* detail_;
};

}  // namespace tarvolin
