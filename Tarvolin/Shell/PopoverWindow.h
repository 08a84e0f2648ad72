#pragma once
// The frameless window that holds the popover under the tray icon: placed
// under the icon (above it when the panel is at the bottom), or near the
// pointer when the tray gives no geometry, always inside the screen's
// available area. It takes the size of its content each time it opens and
// whenever the content's size changes while it is open, placed again then.
// Activating the icon toggles it; it closes when it loses
// focus, except while a drag from the file manager is over it (the file
// manager has the focus then).
//
// Threads: GUI thread.

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace tarvolin {

class PopoverWindow final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    explicit PopoverWindow(QWidget* content);
    ~PopoverWindow() override;

    // Top-left corner of a window of `size` for an icon at `iconGeometry`
    // (invalid: the pointer stands in), inside `available`.
    static QPoint placement(const QRect& iconGeometry, const QPoint& pointer, const QSize& size,
                            const QRect& available);

    // Shows the window placed for the icon, in front and focused.
    void present(const QRect& iconGeometry);
    // What activating the icon does: opens the window, or closes it when open.
    void toggle(const QRect& iconGeometry);
    bool isDragOver() const { return dragOver_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    bool dragOver_ = false;
    QRect iconGeometry_;
    QPoint pointer_;
    // When focus loss last closed the window: the click on the icon that
    // caused it must not open the window again.
    QElapsedTimer closedByFocusLoss_;
};

}  // namespace tarvolin
