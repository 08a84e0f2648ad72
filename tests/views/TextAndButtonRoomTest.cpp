// Wrapped texts keep their words whole ("e-mail" is not cut after its
// hyphen), and bordered buttons leave room around their titles.
#include "Tarvolin/Views/MenuBarPopoverView.h"
#include "Tarvolin/Widgets/ButtonPaddingStyle.h"
#include "Tarvolin/Widgets/SpaceWrappedLabel.h"
#include "tests/views/MainViewsTestApp.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QStyleFactory>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace mainviewstests {
namespace {

using tarvolin::SpaceWrappedLabel;

TEST(SpaceWrappedLabel, BreaksOnlyAtSpacesAtEveryWidth) {
    const QString text = QString::fromUtf8("Vous choisirez ensuite entre un lien et un envoi par e-mail.");
    SpaceWrappedLabel label(text);
    QFontMetrics metrics(label.font());
    for (int width = 10; width <= 500; width += 3) {
        QStringList lines = label.lines(width);
        EXPECT_EQ(lines.join(' '), text) << width;
        for (const QString& line : lines) {
            // A line wider than the width holds one word that fits nowhere.
            if (metrics.horizontalAdvance(line) > width) {
                EXPECT_FALSE(line.contains(' ')) << width;
            }
        }
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.endsWith(QStringLiteral("e-mail.")) || line.startsWith(QStringLiteral("e-mail."));
        })) << width;
        EXPECT_EQ(label.heightForWidth(width),
                  lines.size() * metrics.height() + (lines.size() - 1) * std::max(metrics.leading(), 0))
            << width;
    }
    EXPECT_EQ(label.text(), text);  // what is read out is the text as written
}

// In the popover, where the drop zone's detail takes two lines, "e-mail." stays whole on the second.
TEST(SpaceWrappedLabel, ThePopoversDropZoneKeepsEmailWhole) {
    viewstests::LightLook look;
    MainViewsTestApp test;
    test.finishRestore();
    test.signIn();
    tarvolin::MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    popover.setAttribute(Qt::WA_DontShowOnScreen);
    popover.show();
    popover.resize(popover.sizeHint());
    processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
    auto* detail = popover.findChild<SpaceWrappedLabel*>("TransferDropZone.detail");
    ASSERT_NE(detail, nullptr);
    QStringList lines = detail->lines(detail->contentsRect().width());
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("e-mail."))) << lines.join('|').toStdString();
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));  // no line cut off
}

// A bordered button is at least its title plus the padding on each side; a flat one is left as the style makes it.
TEST(ButtonPaddingStyle, LeavesRoomAroundBorderedTitlesOnly) {
    auto* fusion = QStyleFactory::create("Fusion");
    auto padded = std::make_unique<tarvolin::ButtonPaddingStyle>(QStyleFactory::create("Fusion"));
    for (bool flat : {false, true}) {
        QPushButton button(QStringLiteral("Ouvrir les réglages des extensions"));
        button.setFlat(flat);
        button.setStyle(fusion);
        int plain = button.sizeHint().width();
        button.setStyle(padded.get());
        int titleWidth = button.fontMetrics().horizontalAdvance(button.text());
        if (flat) {
            EXPECT_EQ(button.sizeHint().width(), plain);
        } else {
            EXPECT_GE(button.sizeHint().width(), titleWidth + 2 * tarvolin::ButtonPaddingStyle::padding);
        }
        button.setStyle(nullptr);
    }
    delete fusion;
}

}  // namespace
}  // namespace mainviewstests
