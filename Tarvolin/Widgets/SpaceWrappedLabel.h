#pragma once
// A plain-text label whose text wraps only at spaces, never inside a word:
// Qt's own wrapping also breaks after a hyphen, which cut "e-mail" into "e-"
// and "mail." at the end of a line. The text stays exactly as written; the
// label's alignment places each line. A single word wider than the label
// keeps its own line and is clipped.
//
// Threads: GUI thread.

#include <QLabel>
#include <QString>
#include <QStringList>

namespace tarvolin {

class SpaceWrappedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit SpaceWrappedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The lines the text takes in this width of content.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int heightOf(int lineCount) const;
};

}  // namespace tarvolin
