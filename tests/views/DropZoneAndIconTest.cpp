// The drop zone's deliveries (one call per dropped item, a folder's files,
// text refused) and the tray icon's pixels (hole, track, arc).
#include "Tarvolin/Views/MenuBarIconLabel.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "Tarvolin/Widgets/ViewStyle.h"
#include "tests/views/MainViewsTestApp.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QVariantAnimation>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

namespace mainviewstests {
namespace {

using tarvolin::MenuBarIconLabel;
using tarvolin::TransferDropZone;
using tarvolin::TransferFileEntry;

// Collects what the zone hands to its callback. Each inner list is one call, so tests can tell
// three calls of one file from one call of three.
class DropZoneTest : public ::testing::Test {
protected:
    TransferDropZone zone{[this](std::vector<TransferFileEntry> entries) {
        // The callback and both helpers take the same lock, so a delivery can arrive while a test
        // polls. The mutex is not recursive: no helper may call another while holding it.
        std::lock_guard lock(mutex);
        deliveries.push_back(std::move(entries));
    }};
    std::size_t deliveryCount() {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }
    // Returns a sorted copy, because the order of files within a delivery is not part of the
    // check. at() throws for a delivery that has not arrived, so wait on deliveryCount() first.
    std::vector<std::string> names(std::size_t delivery) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& entry : deliveries.at(delivery)) out.push_back(entry.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    MainViewsTestApp test;
    std::mutex mutex;
    std::vector<std::vector<TransferFileEntry>> deliveries;
};

TEST_F(DropZoneTest, ThreeFilesGiveThreeCallsOfOneEntry) {
    QList<QUrl> urls;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        urls << QUrl::fromLocalFile(QString::fromStdString(test.writeFile(name, 10).string()));
    // The return value only says that the drop was taken; the entries are awaited on the next
    // line.
    EXPECT_TRUE(zone.handleDrop(urls));
    ASSERT_TRUE(processEventsUntil([&] { return deliveryCount() == 3; }));
    std::vector<std::string> all;
    for (std::size_t index = 0; index < 3; ++index) {
        ASSERT_EQ(names(index).size(), 1u);
        all.push_back(names(index).front());
    }
    // The three calls may arrive in any order, so the names are sorted before they are compared.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The file in the subfolder is delivered under its bare name, "two.jpg", and the whole folder
// makes a single call.
TEST_F(DropZoneTest, AFolderGivesItsFilesWithoutHiddenOnes) {
    test.writeFile("album/one.jpg", 5);
    test.writeFile("album/sub/two.jpg", 5);
    test.writeFile("album/.hidden", 5);
    EXPECT_TRUE(
        zone.handleDrop({QUrl::fromLocalFile(QString::fromStdString((test.folder() / "files/album").string()))}));
    ASSERT_TRUE(processEventsUntil([&] { return deliveryCount() == 1; }));
    EXPECT_EQ(names(0), (std::vector<std::string>{"one.jpg", "two.jpg"}));
}

// A dropped item that does not exist still produces its one call, with no entries, so the receiver
// hears about every item. An empty drop has no item to report and is refused at once.
TEST_F(DropZoneTest, AnItemThatCannotBeExpandedGivesAnEmptyCall) {
    EXPECT_TRUE(zone.handleDrop({QUrl::fromLocalFile(QString::fromStdString((test.folder() / "missing").string()))}));
    ASSERT_TRUE(processEventsUntil([&] { return deliveryCount() == 1; }));
    EXPECT_TRUE(names(0).empty());
    EXPECT_FALSE(zone.handleDrop({}));
}

// Checks the same answer in three places: the static test, the acceptance of the drag event and
// the zone's highlight. They must agree for each kind of data.
TEST_F(DropZoneTest, OnlyLocalFileAddressesAreAccepted) {
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        bool accepted;
    };
    auto file = QUrl::fromLocalFile(QString::fromStdString(test.writeFile("a.txt", 1).string()));
    for (const auto& [what, fill, accepted] : std::vector<Case>{
             {"text", [](QMimeData& data) { data.setText("bonjour"); }, false},
             {"web address", [](QMimeData& data) { data.setUrls({QUrl("https://example.fr/a")}); }, false},
             {"file", [&](QMimeData& data) { data.setUrls({file}); }, true},
         }) {
        // The event keeps only a pointer to this data, so it has to live until the event has been
        // handled.
        QMimeData data;
        fill(data);
        EXPECT_EQ(TransferDropZone::accepts(&data), accepted) << what;
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        EXPECT_EQ(enter.isAccepted(), accepted) << what;
        EXPECT_EQ(zone.isTargeted(), accepted) << what;
        // Ends the drag so that the next case starts from an untargeted zone.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&zone, &leave);
        EXPECT_FALSE(zone.isTargeted());
    }
}

// The stroke and fill change with the drag at once; the hint's colours
// follow with the platform's 0.15 s ease-out, both ways.
TEST_F(DropZoneTest, TheHintEasesOutWhileTheFrameChangesAtOnce) {
    auto* hint = zone.findChild<QLabel*>("TransferDropZone.hint");
    auto hintColour = [&] { return hint->palette().color(QPalette::WindowText); };
    // Read before any drag, as the colour that the hint must return to at the end.
    const QColor resting = hintColour();
    const QVariantAnimation* animation = zone.hintAnimation();
    EXPECT_EQ(animation->duration(), 150);
    const QEasingCurve curve = animation->easingCurve();
    EXPECT_EQ(curve.type(), QEasingCurve::BezierSpline);
    // A straight line would give 0.5 at half time; 0.68 means that two thirds of the change is
    // already done.
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.68, 0.02) << "fast first, slow at the end";

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(test.writeFile("a.txt", 1).string()))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &enter);
    EXPECT_TRUE(zone.isTargeted()) << "the stroke and fill follow at once";
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    // No events have run since the drag entered, so the animation has started but has not yet
    // changed the colour.
    EXPECT_EQ(hintColour().rgba(), resting.rgba()) << "the hint has not moved yet";
    ASSERT_TRUE(processEventsUntil([&] { return animation->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(hintColour().rgba(), tarvolin::accentColor().rgba());

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&zone, &leave);
    EXPECT_FALSE(zone.isTargeted());
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    // The way back is animated as well, so the resting colour can only be checked once the
    // animation has stopped.
    ASSERT_TRUE(processEventsUntil([&] { return animation->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(hintColour().rgba(), resting.rgba());
}

// Alpha of the icon drawn at 4x, at a point given in icon points.
class IconPixels {
public:
    // Draws in opaque black, so the alpha of a pixel tells directly how strongly that spot is
    // painted.
    explicit IconPixels(std::optional<double> progress)
        : image_(MenuBarIconLabel::drawIcon(progress, Qt::black, scale)) {}
    // Scales the point and cuts off the fraction: (19, 15) becomes pixel (76, 60).
    int alpha(QPointF point) const { return qAlpha(image_.pixel(int(point.x() * scale), int(point.y() * scale))); }
    // A point on the ring at a clock angle (0 = twelve o'clock, clockwise, degrees).
    static QPointF onRing(double degrees) {
        // Sine goes to x and cosine is subtracted from y, because image rows grow downwards. At 90
        // degrees this gives (20.6, 16.8), to the right of the centre, and pixel (82, 67).
        double radians = qDegreesToRadians(degrees);
        return {centre.x() + 3.8 * std::sin(radians), centre.y() - 3.8 * std::cos(radians)};
    }
    static constexpr qreal scale = 4;
    // The ring's centre lies 5.2 points in from the right and bottom edges of the 22-point icon,
    // at (16.8, 16.8).
    static inline const QPointF centre{22 - 5.2, 22 - 5.2};

private:
    QImage image_;
};

// Whatever its height, the zone's icon, title and detail never overlap nor
// leave it: the icon shrinks first, then the zone turns to one line.
TEST(DropZoneLayout, TheIconTitleAndDetailFitEveryHeight) {
    // Heights on both sides of the switch to one line: 56 is compact, 90 and 160 are not.
    struct Case {
        int height;
        bool compact;
    };
    for (const auto& [height, compact] : {Case{56, true}, Case{90, false}, Case{160, false}}) {
        TransferDropZone zone([](std::vector<TransferFileEntry>) {});
        // A fixed size keeps the layout from growing the zone to make room, which would hide an
        // overlap.
        zone.setFixedSize(380, height);
        zone.show();
        // Lets the pending layout run; the positions read below depend on it.
        QCoreApplication::processEvents();
        auto* symbol = zone.findChild<QWidget*>("TransferDropZone.symbol");
        auto* hint = zone.findChild<QWidget*>("TransferDropZone.hint");
        ASSERT_TRUE(symbol && hint);
        EXPECT_EQ(zone.isCompact(), compact) << height;
        // Both rectangles are mapped into the zone's coordinates, since comparing them needs a
        // common origin.
        const QRect icon(symbol->mapTo(&zone, QPoint()), symbol->size());
        const QRect title(hint->mapTo(&zone, QPoint()), hint->size());
        EXPECT_TRUE(zone.rect().contains(icon)) << height;
        EXPECT_TRUE(zone.rect().contains(title)) << height;
        EXPECT_FALSE(icon.intersects(title)) << height;
    }
}

TEST(MenuBarIcon, PlainGlyphWithoutProgress) {
    IconPixels plain(std::nullopt);
    EXPECT_EQ(plain.alpha({19, 15}), 255);  // the tray's right side, where the hole would be
    // The ring's lowest point stays fully transparent, so no ring is drawn without a progress
    // value.
    EXPECT_EQ(plain.alpha(IconPixels::onRing(180)), 0);
}

// Samples points along the ring. At 0.75 the arc covers 270 degrees, so 260 is arc and 290 is
// track; at 0 a stub of 4 %, or 14.4 degrees, remains, and 7 lies in its middle.
TEST(MenuBarIcon, RingCases) {
    struct Case {
        double progress;
        std::vector<double> arcAngles;    // drawn at full strength
        std::vector<double> trackAngles;  // only the 30 % track
    };
    for (const auto& [progress, arcAngles, trackAngles] : std::vector<Case>{
             {0.0, {7}, {45, 90, 180, 270}},          // the 4 % stub from twelve o'clock
             {0.75, {45, 90, 180, 260}, {290, 315}},  // ends at nine o'clock
             {1.0, {0, 90, 180, 270, 315}, {}},       // closed ring
         }) {
        IconPixels icon(progress);
        EXPECT_EQ(icon.alpha({19, 15}), 0) << progress;            // knocked-out glyph
        EXPECT_EQ(icon.alpha(IconPixels::centre), 0) << progress;  // transparent hole
        for (double angle : arcAngles)
            EXPECT_GT(icon.alpha(IconPixels::onRing(angle)), 230) << progress << " " << angle;
        for (double angle : trackAngles) {
            int alpha = icon.alpha(IconPixels::onRing(angle));
            // 30 % of 255 is 76.5, hence 77; the margin of 12 leaves room for smoothed edges.
            EXPECT_NEAR(alpha, 77, 12) << progress << " " << angle;
        }
    }
}

// The icon must offer both sizes itself, so that a screen at twice the density gets its own
// drawing instead of an enlarged one.
TEST(MenuBarIcon, TheIconCarriesOneAndTwoTimesRenderings) {
    QIcon icon = MenuBarIconLabel::menuBarImage(0.5, Qt::black);
    auto sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(22, 22)));
    EXPECT_TRUE(sizes.contains(QSize(44, 44)));
}

}  // namespace
}  // namespace mainviewstests
