#pragma once
// An icon drawn from an SVG file or a theme icon at whatever size and scale
// is asked, optionally recoloured to one colour (monochrome symbols take the
// colour of the text around them, as symbolic icons do on the desktop).
//
// Threads: GUI thread.

#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <optional>

namespace tarvolin {

class TintedIconEngine final : public QIconEngine {
public:
    // From an SVG file (usually a resource); no tint keeps the artwork's colours.
    TintedIconEngine(QString svgPath, std::optional<QColor> tint);
    // From an icon of the desktop's theme, recoloured.
    TintedIconEngine(QIcon themeIcon, QColor tint);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    QImage render(const QSize& pixels, QIcon::Mode mode) const;

    QString svgPath_;
    QIcon themeIcon_;
    std::optional<QColor> tint_;
};

}  // namespace tarvolin
