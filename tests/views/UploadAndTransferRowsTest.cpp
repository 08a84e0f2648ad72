// The two row views: titles, details and subtitles as tables, the parts shown
// per upload state, and the link buttons.
#include "Tarvolin/Transfers/ByteCountText.h"
#include "Tarvolin/Views/ActiveUploadRow.h"
#include "Tarvolin/Views/RecentTransferRow.h"
#include "Tarvolin/Widgets/ElidedLabel.h"
#include "Tarvolin/Widgets/SymbolLabel.h"
#include "tests/views/MainViewsTestApp.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace mainviewstests {
namespace {

using tarvolin::ActiveUploadRow;
using tarvolin::RecentTransferRow;
using tarvolin::TransferUploadState;
using namespace std::chrono_literals;

// Turns the narrow (U+202F) and ordinary (U+00A0) no-break spaces into plain ones, so the tables
// can be typed with the space bar. An absent text stays absent, which lets the rows that expect no
// time compare equal to nullopt.
std::optional<QString> plainSpaces(std::optional<QString> text) {
    if (text) text->replace(QChar(0x202F), ' ').replace(QChar(0x00A0), ' ');
    return text;
}

// Expected sizes come from the same formatter the rows use, so these tests check how a text is put
// together and which number goes in, not how a byte count is worded.
QString bytes(std::int64_t count) { return QString::fromStdString(tarvolin::byteCountText(count)); }

// No name gives a generic word, one name is the title itself, and from two on only the count is
// told. The name with tags must come back unchanged: the title is neither stripped nor escaped
// here.
TEST(ActiveUploadRowTexts, TitleFromTheFileNames) {
    struct Case {
        std::vector<std::string> names;
        QString title;
    };
    for (const auto& [names, title] : std::vector<Case>{
             {{}, "Transfert"},
             {{"rapport.pdf"}, "rapport.pdf"},
             {{"a.txt", "b.txt"}, "2 fichiers"},
             {{"<b>gras</b>"}, "<b>gras</b>"},
         })
        EXPECT_EQ(ActiveUploadRow::titleText(names), title);
}

// A rate that is zero, negative or not a number gives an empty text. Fractions are cut, not
// rounded: 2048.9 reads as 2048 and 0.5 as 0. Infinity has to be capped, here at half the largest
// int64, because converting an out-of-range double to an integer is undefined in C++.
TEST(ActiveUploadRowTexts, RateText) {
    struct Case {
        double rate;
        QString text;
    };
    for (const auto& [rate, text] : std::vector<Case>{
             {0, ""},
             {-5, ""},
             {std::nan(""), ""},
             {0.5, bytes(0) + "/s"},
             {2048.9, bytes(2048) + "/s"},
             {std::numeric_limits<double>::infinity(), bytes(std::numeric_limits<std::int64_t>::max() / 2) + "/s"},
         })
        EXPECT_EQ(tarvolin::transferRateText(rate), text) << rate;
}

TEST(ActiveUploadRowTexts, RemainingTime) {
    // ICU separates counts from units with (narrow) no-break spaces, as French typography does.
    struct Case {
        std::int64_t sent, total;
        double rate;
        std::optional<QString> text;
    };
    // The time is (total - sent) / rate in seconds. Totals are written as seconds times rate to
    // keep that readable: 3900 * 4 bytes at 4 per second is 3900 s, so 1 h 5 min. A rate of 1
    // gives no time although 100 bytes would take 100 s, while a rate of 2 does give one. A
    // finished upload reads "0 s", not nothing.
    for (const auto& [sent, total, rate, text] : std::vector<Case>{
             {0, 100, 0, std::nullopt},
             {0, 100, 1, std::nullopt},
             {0, 7200, 2, QString("1 h")},  // 3600 s: hours and minutes
             {0, 3599 * 2, 2, QString("59 min 59 s")},
             {0, 3900 * 4, 4, QString("1 h 5 min")},
             {0, 200, 10, QString("20 s")},
             {100, 100, 10, QString("0 s")},
             {200, 100, 10, std::nullopt},  // more sent than announced: no time
         })
        EXPECT_EQ(plainSpaces(ActiveUploadRow::remainingText(sent, total, rate)), text)
            << sent << "/" << total << " @" << rate;
}

// GoogleTest builds a new fixture for each TEST_F, so what one test copies or opens is not seen by
// the next. The rows are locals of the test bodies and are destroyed before the pasteboard and
// opener they were given.
class RowsTest : public ::testing::Test {
protected:
    MainViewsTestApp test;
};

// The five parts exclude each other: for each state, the named one is shown and the other four are
// hidden.
TEST_F(RowsTest, EachStateShowsItsPart) {
    struct Case {
        TransferUploadState state;
        const char* shown;
    };
    const std::vector<const char*> parts{"ActiveUploadRow.creating", "ActiveUploadRow.progressBar",
                                         "ActiveUploadRow.finalizingView", "ActiveUploadRow.failed",
                                         "ActiveUploadRow.completedView"};
    for (const auto& [state, shown] : std::vector<Case>{
             {{TransferUploadState::Creating{}}, "ActiveUploadRow.creating"},
             {{TransferUploadState::Uploading{10, 100}}, "ActiveUploadRow.progressBar"},
             {{TransferUploadState::Finalizing{}}, "ActiveUploadRow.finalizingView"},
             {{TransferUploadState::Failed{"Problème de réseau."}}, "ActiveUploadRow.failed"},
             {{TransferUploadState::Completed{"https://orvessa.example/t/1"}}, "ActiveUploadRow.completedView"},
         }) {
        ActiveUploadRow row(upload({"a.txt"}, state), *test.pasteboard, *test.opener);
        // The row itself is never shown, so isVisible() would be false for every part. isHidden()
        // reads the part's own flag and works without a window.
        for (const char* part : parts)
            EXPECT_EQ(!piece<QWidget>(&row, part)->isHidden(), std::string(part) == shown) << shown << " " << part;
    }
}

// A total of 0 must give a progress of 0 without dividing by it, and a rate of 0 hides both speed
// and remaining time.
TEST_F(RowsTest, UploadingDetailsAndAnEmptyTotal) {
    ActiveUploadRow row(upload({"a.txt"}, {TransferUploadState::Uploading{0, 0}}, 0), *test.pasteboard, *test.opener);
    EXPECT_EQ(piece<QProgressBar>(&row, "ActiveUploadRow.progressBar")->value(), 0);
    EXPECT_EQ(piece<QLabel>(&row, "ActiveUploadRow.bytes")->text(), bytes(0) + " / " + bytes(0));
    EXPECT_TRUE(piece<QLabel>(&row, "ActiveUploadRow.speed")->isHidden());
    EXPECT_TRUE(piece<QLabel>(&row, "ActiveUploadRow.remaining")->isHidden());

    // The same row is updated rather than rebuilt, so the labels hidden above have to come back.
    // 512 KiB of 2048 KiB is a quarter, hence 250 on a scale of 1000. The 1536 KiB left at 1024
    // KiB per second take 1.5 s, which is shown as 2 s.
    row.setUpload(upload({"a.txt"}, {TransferUploadState::Uploading{512 * 1024, 2048 * 1024}}, 1024 * 1024));
    EXPECT_EQ(piece<QProgressBar>(&row, "ActiveUploadRow.progressBar")->value(), 250);
    EXPECT_EQ(piece<QLabel>(&row, "ActiveUploadRow.speed")->text(), bytes(1024 * 1024) + "/s");
    EXPECT_EQ(plainSpaces(piece<QLabel>(&row, "ActiveUploadRow.remaining")->text()), QString("2 s"));
    EXPECT_FALSE(piece<QLabel>(&row, "ActiveUploadRow.remaining")->isHidden());
}

TEST_F(RowsTest, FailureAndCompletion) {
    // Neither a file name nor a message is given: the label stays empty instead of getting a
    // made-up text, and its symbol still marks the failure.
    ActiveUploadRow failed(upload({}, {TransferUploadState::Failed{""}}), *test.pasteboard, *test.opener);
    auto* failure = piece<tarvolin::SymbolLabel>(&failed, "ActiveUploadRow.failed");
    EXPECT_EQ(failure->text(), "");
    EXPECT_EQ(failure->symbol(), "exclamationmark.triangle");

    const std::string link = "https://orvessa.example/t/abc";
    // The last argument makes this an upload sent by e-mail. Its completed state carries a link
    // all the same, so it is the way of sending, not a missing link, that hides the two buttons.
    ActiveUploadRow byEmail(upload({"a"}, {TransferUploadState::Completed{link}}, 0, true), *test.pasteboard,
                            *test.opener);
    EXPECT_TRUE(piece<QPushButton>(&byEmail, "ActiveUploadRow.copyLink")->isHidden());
    EXPECT_TRUE(piece<QPushButton>(&byEmail, "ActiveUploadRow.openLink")->isHidden());

    // Known content goes in first, so the check after the click proves that the link replaced it.
    test.pasteboard->setString("avant");
    ActiveUploadRow byLink(upload({"a"}, {TransferUploadState::Completed{link}}), *test.pasteboard, *test.opener);
    piece<QPushButton>(&byLink, "ActiveUploadRow.copyLink")->click();
    EXPECT_EQ(test.pasteboard->string(), link);
    piece<QPushButton>(&byLink, "ActiveUploadRow.openLink")->click();
    // Comparing the whole list also proves that one click opens the link once.
    EXPECT_EQ(test.opener->opened(), std::vector<std::string>{link});
}

// The sources are tried in order: the name of a single file, the number of files listed,
// files_count, then the id. An empty list falls through to files_count, and a count of 0 or less
// falls through to the id.
TEST(RecentTransferRowTexts, Title) {
    struct Case {
        const char* json;
        QString title;
    };
    for (const auto& [json, title] : std::vector<Case>{
             {R"({"id":"t1","files":[{"name":"photo.jpg"}]})", "photo.jpg"},
             {R"({"id":"t1","files":[{"size":3}]})", "1 fichier"},
             {R"({"id":"t1","files":[{"name":"a"},{"name":"b"}]})", "2 fichiers"},
             {R"({"id":"t1","files":[],"files_count":1})", "1 fichier"},
             {R"({"id":"t1","files_count":3})", "3 fichiers"},
             {R"({"id":"t1","files_count":0})", "t1"},
             {R"({"id":"t1","files_count":-2})", "t1"},
             {R"({"id":"t1"})", "t1"},
         })
        EXPECT_EQ(RecentTransferRow::titleText(listed(json)), title) << json;
}

// The current time is passed in, so ages such as "il y a 3 heures" do not depend on when the test
// runs.
TEST(RecentTransferRowTexts, Subtitle) {
    // 2026-03-10 12:00:00 UTC.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1773144000));
    const QString size = bytes(2048);
    struct Case {
        const char* json;
        QString subtitle;
    };
    for (const auto& [json, subtitle] : std::vector<Case>{
             {R"({"id":"t","size":2048})", size},
             {R"({"id":"t","size":2048,"created_at":"2026-03-10T09:00:00Z"})", size + " · il y a 3 heures"},
             {R"({"id":"t","size":2048,"created_at":"2026-03-09T12:00:00Z"})", size + " · hier"},
             {R"({"id":"t","size":2048,"created_at":"2026-03-10T12:00:00Z"})", size + " · maintenant"},
             {R"({"id":"t","size":2048,"recipients":[]})", size},
             {R"({"id":"t","size":2048,"recipients":["a@x.fr"]})", size + " · envoyé à a@x.fr"},
             {R"({"id":"t","size":2048,"recipients":["a@x.fr","b@x.fr","c@x.fr"]})",
              size + " · envoyé à a@x.fr et 2 autre(s)"},
             {R"({"id":"t","size":2048,"recipients":["%2%1@x.fr","b@x.fr"]})",
              size + " · envoyé à %2%1@x.fr et 1 autre(s)"},
             {R"({"id":"t","size":2048,"downloads":0})", size + " · 0 téléchargement"},
             {R"({"id":"t","size":2048,"downloads":1})", size + " · 1 téléchargement"},
             {R"({"id":"t","size":2048,"downloads":2})", size + " · 2 téléchargements"},
             {R"({"id":"t","files":[{"size":1024},{"size":1024}],"recipients":["a@x.fr"],"downloads":5})",
              size + " · envoyé à a@x.fr · 5 téléchargements"},
         })
        EXPECT_EQ(RecentTransferRow::subtitleText(listed(json), now), subtitle) << json;
}

TEST_F(RowsTest, LinkTransferAndEmailTransfer) {
    test.pasteboard->setString("avant");
    RecentTransferRow link(listed(R"({"id":"t1","url":"https://orvessa.example/t1","files":[{"name":"a"}]})"),
                           *test.pasteboard, *test.opener, test.clock());
    EXPECT_FALSE(piece<QPushButton>(&link, "RecentTransferRow.copyLink")->isHidden());
    EXPECT_EQ(piece<QToolButton>(&link, "RecentTransferRow.openIcon")->toolTip(), "Ouvrir sur orvessa");
    EXPECT_TRUE(piece<QWidget>(&link, "RecentTransferRow.emailOnly")->isHidden());
    piece<QPushButton>(&link, "RecentTransferRow.copyLink")->click();
    EXPECT_EQ(test.pasteboard->string(), "https://orvessa.example/t1");
    piece<QToolButton>(&link, "RecentTransferRow.openIcon")->click();
    EXPECT_EQ(test.opener->opened(), std::vector<std::string>{"https://orvessa.example/t1"});

    // This record has a url too, so a url alone is not enough to bring out the copy and open
    // buttons.
    RecentTransferRow email(listed(R"({"id":"t2","url":"https://orvessa.example/t2","share":"https://x/mail"})"),
                            *test.pasteboard, *test.opener, test.clock());
    EXPECT_TRUE(piece<QPushButton>(&email, "RecentTransferRow.copyLink")->isHidden());
    EXPECT_TRUE(piece<QToolButton>(&email, "RecentTransferRow.openIcon")->isHidden());
    EXPECT_EQ(piece<tarvolin::SymbolLabel>(&email, "RecentTransferRow.emailOnly")->text(), "Envoyé par e-mail");
}

TEST_F(RowsTest, AServiceLinkThatIsNotHttpsIsNeverOpened) {
    RecentTransferRow row(listed(R"({"id":"t1","url":"file:///etc/passwd"})"), *test.pasteboard, *test.opener,
                          test.clock());
    // click() acts on a hidden button as well, so the check holds whether or not the icon is
    // displayed.
    piece<QToolButton>(&row, "RecentTransferRow.openIcon")->click();
    EXPECT_TRUE(test.opener->opened().empty());
}

}  // namespace
}  // namespace mainviewstests
