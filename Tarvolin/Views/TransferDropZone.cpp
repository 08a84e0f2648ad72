/*
 * Shows a dashed frame around an icon, a title and a detail line, and hands dropped local files to
 * background work. Drag events pass through accepts() and setTargeted(), which repaints the frame
 * and starts an animation whose steps end in showHint(). A resize runs fitToHeight(), which picks
 * the icon's side and the spacing, then layOut(), which applies them. A drop goes to handleDrop(),
 * which starts one expansion per local file. The look and the arrangement have separate state, so
 * a drag changes colours and symbol but not the layout.
 */
#include "Tarvolin/Views/TransferDropZone.h"

#include "Tarvolin/Widgets/DetachedWork.h"
#include "Tarvolin/Widgets/IconView.h"
#include "Tarvolin/Widgets/SpaceWrappedLabel.h"
#include "Tarvolin/Widgets/Symbols.h"
#include "Tarvolin/Widgets/ViewControls.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <filesystem>

namespace tarvolin {

namespace {

constexpr int zoneMinimumHeight = 100;
constexpr QMargins columnMargins(16, 12, 16, 12);
constexpr int columnSpacing = 8;
constexpr int tightColumnSpacing = 4;
constexpr qreal cornerRadius = 12;
constexpr qreal lineWidth = 1.5;
constexpr int hintDuration = 150;  // ms

// The platform's ease-out timing: a cubic Bézier from (0, 0) to (1, 1) through (0, 0) and (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Blends channel by channel as from + (to - from) * progress. Alpha is blended too, because the
// resting title is partly transparent: an alpha going from 0.75 to 1 is 0.875 at progress 0.5.
QColor mix(const QColor& from, const QColor& to, qreal progress) {
    auto between = [progress](float a, float b) { return a + (b - a) * float(progress); };
    return QColor::fromRgbF(between(from.redF(), to.redF()), between(from.greenF(), to.greenF()),
                            between(from.blueF(), to.blueF()), between(from.alphaF(), to.alphaF()));
}

}  // namespace

TransferDropZone::TransferDropZone(DropAction onDrop, QWidget* parent) : QWidget(parent), onDrop_(std::move(onDrop)) {
    setObjectName(QStringLiteral("TransferDropZone"));
    setAcceptDrops(true);
    setMinimumHeight(zoneMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* label = new QWidget(this);
    label->setObjectName(QStringLiteral("TransferDropZone.label"));
    // Mouse events over the icon and texts reach the zone itself instead of this inner column.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    labelLayout_ = new QBoxLayout(QBoxLayout::TopToBottom, label);
    labelLayout_->setContentsMargins(columnMargins);
    symbol_ = new IconView(label);
    symbol_->setObjectName(QStringLiteral("TransferDropZone.symbol"));
    hint_ = makeLabel(tr("Glissez des fichiers ou des dossiers ici"), TextStyle::callout, QFont::Medium, label);
    hint_->setObjectName(QStringLiteral("TransferDropZone.hint"));
    hint_->setAlignment(Qt::AlignHCenter);
    hint_->setWordWrap(true);
    // Wrapped at spaces only: "e-mail" stays whole.
    detail_ = new SpaceWrappedLabel(tr("Vous choisirez ensuite entre un lien et un envoi par e-mail."), label);
    detail_->setObjectName(QStringLiteral("TransferDropZone.detail"));
    detail_->setFont(viewFont(TextStyle::caption));
    detail_->setAlignment(Qt::AlignHCenter);
    setForeground(detail_, secondaryTextColor());
    labelLayout_->addWidget(symbol_, 0, Qt::AlignHCenter);
    labelLayout_->addWidget(hint_);
    labelLayout_->addWidget(detail_);

    hintAnimation_ = new QVariantAnimation(this);
    hintAnimation_->setDuration(hintDuration);
    hintAnimation_->setEasingCurve(easeOut());
    hintAnimation_->setStartValue(0.0);
    hintAnimation_->setEndValue(1.0);
    connect(hintAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        qreal progress = value.toReal();
        showHint({mix(hintFrom_.symbol, hintTo_.symbol, progress), mix(hintFrom_.title, hintTo_.title, progress)});
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The equal stretches above and below keep the column centred when the zone is taller than its
    // content.
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addStretch(1);
    // Fills shownHint_ without animating, so the first setTargeted() has colours to start from.
    showHint(hintLook(false));
    // iconSide_ is still 0 here, so layOut() takes this as a turn and applies direction, margins
    // and alignment although compact_ is already false.
    layOut(false, QFontMetrics(fixedSizeFont(30, QFont::Light)).height(), columnSpacing);
}

// Gives the icon whatever height the margins, texts and spacing leave. With a title 16 high, a
// detail 14 high and a full icon of 36, the text takes 24 + 16 + 14 = 54. A height of 100 leaves
// 100 - 54 - 16 = 30 for the icon; 80 leaves 10, which is below 16, so the tight spacing is tried
// and gives 18; 56 fails both ways and goes to one line with an icon of 20.
void TransferDropZone::fitToHeight() {
    const int textWidth = std::max(1, width() - columnMargins.left() - columnMargins.right());
    // Measured from the text, not the label, whose wrapping is off while compact; the result must
    // not depend on the current layout, or the zone could not find its way back to the column. The
    // very tall rectangle leaves the wrapped height unlimited.
    const int hintHeight =
        QFontMetrics(hint_->font())
            .boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap | Qt::AlignHCenter, hint_->text())
            .height();
    const int fullSide = QFontMetrics(fixedSizeFont(30, QFont::Light)).height();
    const int smallestSide = QFontMetrics(hint_->font()).height();
    const int text = columnMargins.top() + columnMargins.bottom() + hintHeight + detail_->heightForWidth(textWidth);
    int spacing = columnSpacing;
    int room = height() - text - 2 * spacing;
    if (room < smallestSide) {
        spacing = tightColumnSpacing;
        room = height() - text - 2 * spacing;
    }
    if (room < smallestSide) layOut(true, smallestSide + 4, 8);
    else layOut(false, std::min(fullSide, room), spacing);
}

void TransferDropZone::layOut(bool compact, int iconSide, int spacing) {
    // Many resizes end in the same values; returning here spares the layout a needless pass.
    if (compact == compact_ && iconSide == iconSide_ && spacing == spacing_) return;
    const bool turned = compact != compact_ || iconSide_ == 0;
    compact_ = compact;
    iconSide_ = iconSide;
    spacing_ = spacing;
    symbol_->setFixedSize(iconSide, iconSide);
    labelLayout_->setSpacing(spacing);
    if (!turned) return;
    labelLayout_->setDirection(compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    labelLayout_->setContentsMargins(compact ? QMargins(12, 4, 12, 4) : columnMargins);
    labelLayout_->setAlignment(symbol_, compact ? Qt::AlignVCenter : Qt::AlignHCenter);
    // One line: the title beside the icon, the detail left out.
    hint_->setWordWrap(!compact);
    hint_->setAlignment(compact ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignHCenter);
    detail_->setVisible(!compact);
    // Removes the stretches of an earlier compact layout, so that repeated turns do not pile them
    // up. It runs from the end because takeAt() shifts the later items, and deletes because
    // takeAt() hands over ownership.
    for (int index = labelLayout_->count() - 1; index >= 0; --index)
        if (labelLayout_->itemAt(index)->spacerItem()) delete labelLayout_->takeAt(index);
    // Stretches at both ends keep the icon and title together in the middle of the line.
    if (compact) {
        labelLayout_->insertStretch(0, 1);
        labelLayout_->addStretch(1);
    }
}

void TransferDropZone::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitToHeight();
}

// The content's own minimum height is left out, since fitToHeight() adapts the content to the
// height and not the reverse.
QSize TransferDropZone::minimumSizeHint() const { return {QWidget::minimumSizeHint().width(), zoneMinimumHeight}; }

QSize TransferDropZone::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    return {hint.width(), std::max(hint.height(), zoneMinimumHeight)};
}

bool TransferDropZone::accepts(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    // One local file is enough to accept a mixed drag; handleDrop() skips the other addresses.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

bool TransferDropZone::handleDrop(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls) {
        // Anything but a local file address yields nothing for its item.
        if (!url.isLocalFile()) continue;
        std::filesystem::path path = url.toLocalFile().toStdString();
        // Emitted before the work starts, so a directly connected owner has counted the item
        // before its entries can arrive.
        Q_EMIT expansionStarted();
        // The worker gets copies of the action and the path and does not use the zone, which may
        // be gone by the time the expansion ends.
        runDetached([onDrop = onDrop_, path](std::stop_token stop) {
            // An item that cannot be expanded is still delivered, empty; what is left out is logged.
            auto expansion = TransferFileEntry::expand(path);
            // After a stop request nothing is delivered, so a started expansion is not always
            // followed by a call.
            if (!stop.stop_requested()) onDrop(std::move(expansion.entries));
        });
    }
    return true;
}

TransferDropZone::HintLook TransferDropZone::hintLook(bool targeted) const {
    if (targeted) return {accentColor(), accentColor()};
    return {secondaryTextColor(), withOpacity(palette().color(QPalette::WindowText), 0.75)};
}

void TransferDropZone::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    update();  // the stroke and the fill change at once
    symbolName_ = targeted ? "arrow.down.circle.fill" : "arrow.down.doc";
    // Starts from the colours on screen, not from a resting or targeted look, so a drag that
    // leaves halfway through the animation turns back without a jump.
    hintFrom_ = shownHint_;
    hintTo_ = hintLook(targeted);
    // start() does nothing on a running animation, so it has to be stopped first. The symbol name
    // and both looks are set before, as the steps read them.
    hintAnimation_->stop();
    hintAnimation_->start();
}

void TransferDropZone::showHint(const HintLook& look) {
    shownHint_ = look;
    symbol_->setIcon(symbolIcon(symbolName_, look.symbol));
    setForeground(hint_, look.title);
}

void TransferDropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke lies inside the border, as the zone's own frame.
    QRectF frame = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    if (targeted_) painter.fillPath(shape, withOpacity(accentColor(), 0.08));
    QPen pen(targeted_ ? accentColor() : withOpacity(secondaryTextColor(), 0.5), lineWidth);
    // Qt's default square cap would lengthen each dash by half the line width at both ends, making
    // it 6.5 long and the gap 3.5.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // Qt counts dash lengths in pen widths, so 5 / 1.5 gives dashes and gaps 5 units long.
    pen.setDashPattern({5 / lineWidth, 5 / lineWidth});
    painter.setPen(pen);
    painter.drawPath(shape);
}

void TransferDropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void TransferDropZone::dragMoveEvent(QDragMoveEvent* event) {
    if (accepts(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void TransferDropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void TransferDropZone::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight is taken off here, whether or
    // not the data is accepted.
    setTargeted(false);
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    if (handleDrop(event->mimeData()->urls())) event->acceptProposedAction();
}

}  // namespace tarvolin
