#pragma once
// An icon painted at the size of the widget, sharp at any device pixel ratio
// (a label's pixmap would be made for one ratio only).
//
// Threads: GUI thread.

#include <QIcon>
#include <QWidget>

namespace tarvolin {

class IconView final : public QWidget {
    Q_OBJECT
public:
    explicit IconView(QWidget* parent = nullptr);

    void setIcon(const QIcon& icon);
    const QIcon& icon() const { return icon_; }
    // A rounded rectangle behind the icon, which is drawn `inset` points inside it.
    void setBackground(const QColor& fill, qreal radius, int inset);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    QColor background_;
    qreal radius_ = 0;
    int inset_ = 0;
};

}  // namespace tarvolin
