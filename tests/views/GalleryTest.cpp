// Renders every view of the tray icon, popover and main window in its main
// states to PNG files under GALLERY_DIR, in a light palette, at 1x and 2x:
// what a reviewer looks at to judge the screens.
#include "Tarvolin/Shell/PopoverWindow.h"
#include "Tarvolin/Views/AccountHeaderView.h"
#include "Tarvolin/Views/ActiveUploadRow.h"
#include "Tarvolin/Views/ContentView.h"
#include "Tarvolin/Views/LoginView.h"
#include "Tarvolin/Views/MenuBarIconLabel.h"
#include "Tarvolin/Views/MenuBarPopoverView.h"
#include "Tarvolin/Views/RecentTransferRow.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "tests/views/MainViewsTestApp.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QPainter>
#include <QVariantAnimation>
#include <functional>
#include <gtest/gtest.h>

namespace mainviewstests {
namespace {

using tarvolin::AuthService;
using tarvolin::TransferUploadState;
using State = AuthService::State;
using namespace std::chrono_literals;
using viewstests::LightLook;

// mkpath() creates missing parents and also succeeds when the folder exists, so each caller can
// ask for it without preparing anything.
QString galleryFolder() {
    QDir().mkpath(GALLERY_DIR);
    return QString(GALLERY_DIR);
}

// The widget at its current size, as <name>.png and <name>@2x.png.
void writeImages(QWidget& widget, const QString& name) {
    // The condition is never true, so this runs events for the full 30 ms.
    processEventsUntil([] { return false; }, 30ms);  // let layouts and style polish settle
    for (int scale : {1, 2}) {
        // The image is sized in real pixels while the widget still draws in its own units: a row
        // 384 wide gives images 384 and 768 pixels wide.
        QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // A new QImage holds undefined pixels, so it is filled with the window colour before the
        // widget draws over it.
        image.fill(widget.palette().color(QPalette::Window));
        widget.render(&image);
        QString file = galleryFolder() + "/" + name + (scale == 1 ? "" : "@2x") + ".png";
        // A failed save ends only this function and fails the test; the caller goes on to its next
        // picture.
        ASSERT_TRUE(image.save(file)) << file.toStdString();
    }
}

// Lays the widget out at its size hint (or the given width) and saves it at 1x and 2x.
void save(QWidget& widget, const QString& name, int width = 0, QSize size = {}) {
    // Makes Qt treat the widget as shown, so that layout and styling take place, without opening a
    // window on the screen.
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    widget.resize(widget.sizeHint());  // not adjustSize(), which keeps to a share of the small offscreen screen
    // An explicit size replaces the size hint. When a width is given too, the width decides,
    // because it is applied last.
    if (size.isValid()) widget.resize(size);
    // A widget whose height does not depend on its width reports a negative heightForWidth(); its
    // size hint then gives the height.
    if (width > 0)
        widget.resize(width,
                      widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
    writeImages(widget, name);
}

// A whole window as it stands on screen, at the size it gave itself (without
// the desktop's title bar).
void saveWindow(QWidget& window, const QString& name) { writeImages(window, "window-" + name); }

// One upload for each state, plus a second completed one with a last argument of true. The order
// matters: the popover and window tests pick items 1 and 4, and the row test pairs each position
// with a file name. The uploading one is at 734 of 2150, about 34 %.
std::vector<tarvolin::TransferStore::ActiveUpload> sampleUploads() {
    return {
        upload({"Présentation client.key"}, {TransferUploadState::Creating{}}),
        upload({"rushes-tournage.mov", "montage.prproj", "son.wav"},
               {TransferUploadState::Uploading{734LL << 20, 2150LL << 20}}, 12.5 * 1024 * 1024),
        upload({"photos-mariage.zip"}, {TransferUploadState::Finalizing{}}),
        upload({"contrat.pdf"}, {TransferUploadState::Failed{"Problème de réseau."}}),
        upload({"maquette-v3.fig"}, {TransferUploadState::Completed{"https://orvessa.example/t/ab12"}}),
        upload({"budget.xlsx"}, {TransferUploadState::Completed{"https://orvessa.example/t/cd34"}}, 0, true),
    };
}

// Three transfers for the three forms of a row: one with a link, one with recipients and one where
// only a file count and a total size are known.
std::vector<tarvolin::TransferSummary> sampleRecent(platform::Clock& clock) {
    // Gives a whole number of seconds as text, which is placed in the JSON without quotes.
    // Counting back from the test's clock keeps the ages at 3 hours, 26 hours and 9 days whenever
    // the gallery runs.
    auto iso = [&](std::chrono::hours ago) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>((clock.now() - ago).time_since_epoch()).count();
        return std::to_string(seconds);
    };
    return {
        listed(
            R"({"id":"t1","url":"https://orvessa.example/t1","files":[{"name":"Rapport annuel 2026.pdf","size":4812000}],"created_at":)" +
            iso(3h) + R"(,"downloads":2})"),
        listed(
            R"({"id":"t2","url":"https://orvessa.example/t2","share":"https://orvessa.example/t2/mail","files":[{"name":"a","size":1200000},{"name":"b","size":800000}],"created_at":)" +
            iso(26h) +
            R"(,"recipients":["claire.martin@exemple.fr","paul@exemple.fr","ines@exemple.fr"],"downloads":1})"),
        listed(R"({"id":"t3","url":"https://orvessa.example/t3","files_count":12,"size":734003200,"created_at":)" +
               iso(24 * 9h) + R"(,"downloads":0})"),
    };
}

class Gallery : public ::testing::Test {
protected:
    // The restore at start-up is completed before a test sets states of its own.
    void SetUp() override { test.finishRestore(); }
    // Declared before the application, so the light look is in place when the application is built
    // and stays until it is gone.
    LightLook look;
    MainViewsTestApp test;
};

// Takes one popover through the account states in turn, saving after each. The same view is kept,
// so every picture also depends on the view having left the previous state properly.
TEST_F(Gallery, Popover) {
    // The view gets the clock that the sample transfers are dated with, so the ages it shows match
    // them.
    tarvolin::MenuBarPopoverView popover(test.app(), nullptr, &test.clock());
    test.setState({State::Restoring{}});
    save(popover, "popover-restoring");
    test.setState({State::SignedOut{}});
    save(popover, "popover-signed-out");
    test.setState({State::Linking{{"KXQT-7RMB", "https://orvessa.example/device?code=KXQT-7RMB", {}}}});
    save(popover, "popover-linking");
    test.setState(
        {State::Linking{{"KXQT-7RMB", "https://orvessa.example/device", {AuthService::LinkingStatus::Expired{}}}}});
    save(popover, "popover-linking-expired");
    // Uploads and recent transfers are still unset here, which is what makes the next picture the
    // empty one; they are added only after it.
    test.signIn();
    save(popover, "popover-signed-in-empty");
    test.setUploads({sampleUploads()[1], sampleUploads()[4]});
    test.setRecent(sampleRecent(test.clock()));
    save(popover, "popover-signed-in");
}

// The same walk for the main window, with a failed link in place of an expired one and all six
// sample uploads.
TEST_F(Gallery, MainWindow) {
    tarvolin::ContentView view(test.app(), nullptr, &test.clock());
    test.setState({State::Restoring{}});
    save(view, "main-restoring");
    test.setState({State::SignedOut{}});
    save(view, "main-signed-out");
    test.setState({State::Linking{{"KXQT-7RMB",
                                   "https://orvessa.example/device",
                                   {AuthService::LinkingStatus::Failed{"Le service ne répond pas."}}}}});
    save(view, "main-linking-failed");
    test.signIn();
    save(view, "main-signed-in-empty");
    test.setUploads(sampleUploads());
    test.setRecent(sampleRecent(test.clock()));
    // A set size of 560 by 980 replaces the size hint for the fullest state.
    save(view, "main-signed-in", 0, QSize(560, 980));
}

TEST_F(Gallery, Rows) {
    auto uploads = sampleUploads();
    // Matched to sampleUploads() by position, so an upload added or moved there needs the same
    // change here.
    const char* names[] = {"creating", "uploading", "finalizing", "failed", "completed", "completed-by-email"};
    for (std::size_t index = 0; index < uploads.size(); ++index) {
        // Each row is built alone on the stack and is gone after its picture, so nothing carries
        // over between images.
        tarvolin::ActiveUploadRow row(uploads[index], *test.pasteboard, *test.opener);
        row.setContentsMargins(12, 8, 12, 8);
        save(row, QString("active-upload-row-") + names[index], 384);
    }
    auto recent = sampleRecent(test.clock());
    // Follows the order of sampleRecent(), in the same way as the names above.
    const char* recentNames[] = {"link", "email", "count-only"};
    for (std::size_t index = 0; index < recent.size(); ++index) {
        tarvolin::RecentTransferRow row(recent[index], *test.pasteboard, *test.opener, test.clock());
        row.setContentsMargins(12, 8, 12, 8);
        save(row, QString("recent-transfer-row-") + recentNames[index], 512);
    }
}

TEST_F(Gallery, HeadersAndDropZone) {
    // A very long address, to show how the header copes when the text does not fit its width.
    auto long_ = AuthService::Account{"marie-charlotte.de-la-fontaine-dupont@agence-exemple-communication.fr", "ent",
                                      tarvolin::DriveUsage{2LL << 30, 1LL << 30}};
    // Draws three accounts in both layouts, the compact one at a width of 360 and the full one at
    // 560.
    for (bool compact : {true, false}) {
        tarvolin::AccountHeaderView header(MainViewsTestApp::defaultAccount(), compact, test.app());
        header.setContentsMargins(12, 12, 12, 12);
        save(header, compact ? "account-header-compact" : "account-header-full", compact ? 360 : 560);
        // An account with no plan text and no drive usage, so the header has only a name to show.
        tarvolin::AccountHeaderView placeholder({"Compte connecté", "", std::nullopt}, compact, test.app());
        placeholder.setContentsMargins(12, 12, 12, 12);
        save(placeholder, compact ? "account-header-compact-placeholder" : "account-header-full-placeholder",
             compact ? 360 : 560);
        tarvolin::AccountHeaderView longer(long_, compact, test.app());
        longer.setContentsMargins(12, 12, 12, 12);
        save(longer, compact ? "account-header-compact-long" : "account-header-full-long", compact ? 360 : 560);
    }
    // The callback ignores its entries, since nothing is dropped here; the drag only enters the
    // zone.
    tarvolin::TransferDropZone zone([](std::vector<tarvolin::TransferFileEntry>) {});
    zone.setFixedWidth(336);
    save(zone, "drop-zone");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(test.writeFile("a.txt", 1).string()))});
    // Sends the event directly, as a real drag would need a pointer. The drag is never ended, so
    // the zone stays targeted for the picture.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &enter);
    // The hint's colour eases in, so the picture waits for the animation to stop; the short
    // settling time in writeImages() would catch it half way.
    processEventsUntil([&] { return zone.hintAnimation()->state() == QAbstractAnimation::Stopped; });
    save(zone, "drop-zone-targeted");
}

// The main window and the popover as they open in each account state.
TEST_F(Gallery, Windows) {
    // A picture name and the change that leads to it. The changes build on one another, since all
    // steps act on the same application.
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    auto linking = State{State::Linking{{"KXQT-7RMB", "https://orvessa.example/device?code=KXQT-7RMB", {}}}};
    // A copy, so setting the flag below leaves the plain linking state as it was.
    auto withoutBrowser = linking;
    std::get<State::Linking>(withoutBrowser.value).info.addressNotOpened = true;
    // The order counts: the empty signed-in picture must come before the step that adds uploads,
    // and the last step only replaces the recent list, so the uploads remain.
    const std::vector<Step> steps{
        {"restoring", [&] { test.setState({State::Restoring{}}); }},
        {"signed-out", [&] { test.setState({State::SignedOut{}}); }},
        {"linking", [&] { test.setState(linking); }},
        {"linking-no-browser", [&] { test.setState(withoutBrowser); }},
        {"signed-in-empty", [&] { test.signIn(); }},
        {"signed-in",
         [&] {
             test.setUploads({sampleUploads()[1], sampleUploads()[4]});
             test.setRecent(sampleRecent(test.clock()));
         }},
        {"signed-in-ten-recent",
         [&] {
             auto recent = sampleRecent(test.clock());
             // Indexes 3 to 9 add seven copies to the three samples, which makes ten; index 5, for
             // example, repeats sample 2.
             for (int index = 3; index < 10; ++index) {
                 // Takes a copy before the list grows, because push_back() may move the elements
                 // and would leave a reference dangling.
                 auto more = recent[index % 3];
                 // Each copy needs an id of its own, from "more-3" to "more-9", to count as a
                 // separate transfer.
                 more.id = "more-" + std::to_string(index);
                 recent.push_back(more);
             }
             test.setRecent(recent);
         }},
    };
    tarvolin::TarvolinApp& app = test.app();
    for (const auto& step : steps) {
        step.apply();
        // Asks for the main window at every step, so the picture shows the window that the
        // application itself manages, at the size it chose.
        app.openWindow("main");
        saveWindow(*app.windows().mainWindow(), QString("main-") + step.name);
        app.tray().showPopover();
        saveWindow(*app.windows().popover(), QString("popover-") + step.name);
        // Closes the popover so that the next step opens it afresh in the new state.
        app.windows().popover()->hide();
    }
}

// Saves the icon without progress and at four values. No value and 0.0 are different cases: the
// first draws the plain glyph, the second already has the ring.
TEST_F(Gallery, TrayIcon) {
    struct Case {
        const char* name;
        std::optional<double> progress;
    };
    for (const auto& [name, progress] :
         std::vector<Case>{{"plain", std::nullopt}, {"0", 0.0}, {"0.3", 0.3}, {"0.75", 0.75}, {"1", 1.0}}) {
        // The eightfold size is there to judge fine details of the drawing by eye.
        for (int scale : {1, 2, 8}) {
            QImage image = tarvolin::MenuBarIconLabel::drawIcon(progress, QColor(0x2e, 0x34, 0x36), scale);
            QString suffix = scale == 1 ? "" : QString("@%1x").arg(scale);
            ASSERT_TRUE(image.save(galleryFolder() + "/tray-icon-" + name + suffix + ".png"));
        }
    }
}

}  // namespace
}  // namespace mainviewstests
