/*
 * Draws plain text wrapped at ordinary spaces alone, so words joined by a no-break space stay on
 * one line. lines() does the breaking for both heightForWidth and paintEvent, and heightOf turns a
 * line count into a height. Measuring and painting must use the same width and font metrics, or
 * the text would not fit the height the layout gave it.
 */
#include "Tarvolin/Widgets/SpaceWrappedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace tarvolin {

namespace {

constexpr QChar space = u' ';

}  // namespace

SpaceWrappedLabel::SpaceWrappedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);  // the lines are ours
    setText(text);
    // A layout asks heightForWidth() only of widgets whose size policy carries this flag.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList SpaceWrappedLabel::lines(int width) const {
    QFontMetrics metrics(font());
    QStringList result;
    QString line;
    for (const QString& word : text().split(space, Qt::SkipEmptyParts)) {
        QString longer = line.isEmpty() ? word : line + space + word;
        // A word wider than the width gets a line of its own and is not broken. The check for an
        // empty line keeps a blank line from being added before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            result.append(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty()) result.append(line);
    return result;
}

int SpaceWrappedLabel::heightOf(int lineCount) const {
    QFontMetrics metrics(font());
    // An empty text keeps the height of one line.
    int lines = std::max(lineCount, 1);
    QMargins margins = contentsMargins();
    return lines * metrics.height() + (lines - 1) * std::max(metrics.leading(), 0) + margins.top() + margins.bottom();
}

int SpaceWrappedLabel::heightForWidth(int width) const {
    QMargins margins = contentsMargins();
    return heightOf(int(lines(width - margins.left() - margins.right()).size()));
}

QSize SpaceWrappedLabel::sizeHint() const {
    // The hint is the whole text on one line; narrower widths get their height from
    // heightForWidth.
    QMargins margins = contentsMargins();
    int width = QFontMetrics(font()).horizontalAdvance(text()) + margins.left() + margins.right();
    return {width, heightOf(1)};
}

// As narrow as the widest word.
QSize SpaceWrappedLabel::minimumSizeHint() const {
    QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& word : text().split(space, Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    QMargins margins = contentsMargins();
    return {widest + margins.left() + margins.right(), heightOf(1)};
}

void SpaceWrappedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect area = contentsRect();
    QFontMetrics metrics(font());
    const QStringList shown = lines(area.width());
    int step = metrics.height() + std::max(metrics.leading(), 0);
    // The area already excludes the margins that heightOf adds, so they come off before aligning.
    int total = heightOf(int(shown.size())) - contentsMargins().top() - contentsMargins().bottom();
    int y = area.top();
    if (alignment() & Qt::AlignVCenter) y += (area.height() - total) / 2;
    else if (alignment() & Qt::AlignBottom) y += area.height() - total;
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : shown) {
        QRect lineArea(area.left(), y, area.width(), metrics.height());
        style()->drawItemText(&painter, lineArea, horizontal | Qt::AlignTop | Qt::TextSingleLine, palette(),
                              isEnabled(), line, foregroundRole());
        y += step;
    }
}

}  // namespace tarvolin
