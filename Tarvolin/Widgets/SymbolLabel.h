#pragma once
// A text with a system symbol before it, both in one colour: the status
// lines, "Terminé", "Envoyé par e-mail" and the error lines of the views. The
// text is plain text and may wrap.
//
// Threads: GUI thread.

#include "Tarvolin/Widgets/ViewStyle.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

class QLabel;

namespace tarvolin {
class IconView;
}  // namespace tarvolin

namespace tarvolin {

class SymbolLabel final : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(std::string_view symbol, const QString& text, TextStyle style, const QColor& colour,
                QWidget* parent = nullptr, QFont::Weight weight = QFont::Normal);

    void setSymbol(std::string_view symbol);
    void setText(const QString& text);
    void setColour(const QColor& colour);
    void setWordWrap(bool wrap);
    // With word wrap: a text shorter than `width` stays on one line and a longer
    // one wraps at it (a wrapped label alone asks for a quarter of its width).
    void setWrapWidth(int width);

    QString text() const;
    const std::string& symbol() const { return symbol_; }
    const QColor& colour() const { return colour_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();
    void updateTextWidth();

    std::string symbol_;
    QColor colour_;
    IconView* icon_;
    QLabel* text_;
    int wrapWidth_ = 0;
};

}  // namespace tarvolin
