#pragma once
// Keeps a top-level window inside its screen's available area when it grows
// (a window takes the size of its content, which grows at a sign-in or as
// files are added) and when it shows: moved back in, and made smaller, down
// to its minimum size, where it is larger than the area. The area is the
// screen that holds the window's top-left corner. A maximised or full-screen
// window is the desktop's to place.
//
// Threads: GUI thread.

#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarvolin {

class ScreenFit final : public QObject {
    Q_OBJECT
public:
    // Follows `window` for as long as it lives (the object is its child).
    static void keep(QWidget* window);

    // Where a window whose frame is `frame` goes to lie inside `available`: as large as the area allows but not
    // smaller than `minimumFrame`, then moved in; where it cannot fit, its top-left corner stays in sight.
    static QRect fitted(const QRect& frame, const QSize& minimumFrame, const QRect& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ScreenFit(QWidget* window);
    void fit();

    QWidget* window_;
    bool fitting_ = false;
};

}  // namespace tarvolin
