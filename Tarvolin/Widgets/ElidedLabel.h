#pragma once
// A one-line plain-text label that shortens its text with an ellipsis to the
// width it gets (at the end, or in the middle for addresses), and can shrink
// below its text's width in a layout.
//
// Threads: GUI thread.

#include <QLabel>
#include <QString>

namespace tarvolin {

class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString fullText_;
    Qt::TextElideMode mode_;
};

}  // namespace tarvolin
