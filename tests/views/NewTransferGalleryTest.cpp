// Renders the new-transfer window's screens and the settings window in their
// main states to PNG files in the gallery folder, in a light palette, at 1x
// and 2x, so a reviewer can see them.
#include "Tarvolin/App/DriveManager.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/App/UpdateChecker.h"
#include "Tarvolin/Shell/QtFrenchTexts.h"
#include "Tarvolin/Transfers/TransferComposer.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/DriveSettingsView.h"
#include "Tarvolin/Views/NewTransferView.h"
#include "Tarvolin/Widgets/ItemPickerDialog.h"
#include "tests/views/NewTransferTestApp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tarvolin {
namespace {

using viewstests::LightLook;
using viewstests::NewTransferTestApp;
using viewstests::processEventsUntil;
using Phase = NewTransferView::Phase;

// Writes the widget at its current size as <name>.png and <name>@2x.png.
void writeImages(QWidget& widget, const std::string& name) {
    // Handling one layout request can queue another for a parent or child, hence several turns
    // before the size is read.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();  // queued layout requests
    QDir().mkpath(GALLERY_DIR);
    for (int scale : {1, 2}) {
        // The pixmap has scale times the pixels, and its device pixel ratio keeps painting in the
        // widget's own units. A 400 by 300 widget gives 800 by 600 pixels at scale 2, with the
        // same layout and finer detail.
        QPixmap pixmap(widget.size() * scale);
        pixmap.setDevicePixelRatio(scale);
        // render() below is passed DrawChildren without DrawWindowBackground, so the background
        // has to be painted here; a new QPixmap's content is otherwise undefined.
        pixmap.fill(widget.palette().color(QPalette::Window));
        widget.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        QString file = QString(GALLERY_DIR) + "/" + QString::fromStdString(name) + (scale == 2 ? "@2x.png" : ".png");
        // A failed save fails the test but doesn't stop it, so the remaining images are still
        // written.
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }
}

// Lays the widget out at its own size and writes <name>.png and <name>@2x.png.
void render(QWidget& widget, const std::string& name) {
    // Polishing applies the style and fonts first, because adjustSize() computes the size from
    // them.
    widget.ensurePolished();
    widget.adjustSize();
    writeImages(widget, name);
}

// A whole window at the size it gave itself (without the desktop's title bar).
void saveWindow(QWidget& window, const std::string& name) { writeImages(window, "window-" + name); }

// Each test gets a fresh application and makes only the view it needs. The destructor drops the
// views first, since they were built on the application that harness owns. The light look is
// declared first and so outlives the rest.
class NewTransferGallery : public testing::Test {
protected:
    NewTransferGallery() { harness.service().setFinalizingReads(0); }
    ~NewTransferGallery() override {
        view.reset();
        settings.reset();
    }

    NewTransferView& openForm() {
        view = std::make_unique<NewTransferView>(harness.app());
        view->show();
        // The limits arrive after the form is shown. The result of the wait is ignored, so a
        // timeout doesn't fail the test here; the form is then drawn without them.
        processEventsUntil([&] { return view->limits.get().has_value(); });
        return *view;
    }
    void addFiles() {
        // The files go to the application's composer and not to a view, so this works before or
        // after a form is opened. They are really written to disk, 3,326,200 bytes in total.
        harness.app().composer().add({harness.file("Rapport annuel 2026.pdf", 2'480'000),
                                      harness.file("photo-équipe.jpg", 845'000), harness.file("notes.txt", 1'200)});
    }
    // A row of the store as the engine would have reported it.
    Uuid addUpload(TransferUploadState state, double bytesPerSecond = 0) {
        TransferStore::ActiveUpload upload;
        upload.id = Uuid::random();
        upload.fileNames = {"Rapport annuel 2026.pdf", "photo-équipe.jpg", "notes.txt"};
        upload.state = std::move(state);
        upload.bytesPerSecond = bytesPerSecond;
        // The row is copied into the store, so upload.id can still be returned. Callers put that
        // id in Phase::Sending to tie the screen to this row.
        harness.app().transfers().activeUploads.mutate([&](auto& rows) { rows.push_back(upload); });
        return upload.id;
    }

    LightLook light;
    NewTransferTestApp harness;
    std::unique_ptr<NewTransferView> view;
    std::unique_ptr<DriveSettingsView> settings;
};

TEST_F(NewTransferGallery, Form) {
    render(openForm(), "new-transfer-empty");
    addFiles();
    render(*view, "new-transfer-files");
}

TEST_F(NewTransferGallery, EmailFormWithAnError) {
    // The two raw strings are adjacent literals that join into one JSON object. The contacts are
    // set before the form opens, so they are in place when it loads them.
    harness.service().setContacts(std::string(NewTransferTestApp::apiKey),
                                  R"({"contacts":["lucie@exemple.fr","louis@exemple.fr"],)"
                                  R"("groups":[{"n":"Lumière","e":["a@exemple.fr"]}]})");
    addFiles();
    openForm();
    processEventsUntil([&] { return harness.app().transfers().contacts.get().has_value(); });
    view->draft.mutate([](TransferDraft& draft) {
        draft.mode = TransferMode::email;
        draft.recipients = {"marc@exemple.fr", "sophie@exemple.fr"};
        draft.message = "Voici les fichiers de la réunion.";
        draft.expireDays = 30;
        draft.password = "secret";
    });
    view->isPasswordEnabled = true;
    view->findChild<QLineEdit*>("RecipientsField.input")->setText("lu");
    // The error is set directly, without a press on the transfer button. Its limit of 7 days fits
    // the 30 days chosen in the draft.
    view->validationError = TransferValidationError(TransferValidationError::DurationTooLong{7});
    render(*view, "new-transfer-email-error");
}

TEST_F(NewTransferGallery, SendingScreens) {
    openForm();
    // The argument is evaluated first, so the row is in the store before the phase refers to it.
    // The total of 3,326,200 is the sum of the three named files' sizes in addFiles(), which puts
    // the upload at about 42 %.
    view->phase = Phase{Phase::Sending{addUpload({TransferUploadState::Uploading{1'400'000, 3'326'200}}, 850'000)}};
    render(*view, "new-transfer-sending");
    // Adds a second row with its own id; the uploading row stays in the store, and the phase now
    // points to the failed one.
    view->phase = Phase{Phase::Sending{addUpload({TransferUploadState::Failed{"Problème de réseau."}})}};
    render(*view, "new-transfer-sending-failed");
}

TEST_F(NewTransferGallery, ResultScreens) {
    openForm();
    view->phase = Phase{Phase::Done{"https://" TARVOLIN_SERVICE_HOST "/t/8Kq2xP4mZ"}};
    render(*view, "new-transfer-done-link");
    // Both Done values carry the same link. Going back to the default phase in between gives the
    // view a real change of phase after the draft turns to email.
    view->phase = Phase{};
    view->draft.mutate([](TransferDraft& draft) {
        draft.mode = TransferMode::email;
        draft.recipients = {"marc@exemple.fr"};
    });
    view->phase = Phase{Phase::Done{"https://" TARVOLIN_SERVICE_HOST "/t/8Kq2xP4mZ"}};
    render(*view, "new-transfer-done-email");
}

// The window itself, as it opens, shows its result, and opens again after "Terminé".
TEST_F(NewTransferGallery, WindowAfterAFirstTransfer) {
    auto& app = harness.app();
    // Looks the form up at each call, so the test never keeps a pointer to a form that may be
    // replaced when the window is reopened.
    auto current = [&] { return app.windows().newTransferWindow()->findChild<NewTransferView*>(); };
    addFiles();
    app.openWindow("new-transfer");
    QWidget* window = app.windows().newTransferWindow();
    processEventsUntil([&] { return current()->limits.get().has_value(); });
    saveWindow(*window, "new-transfer-files");
    current()->findChild<QPushButton*>("NewTransferView.transferButton")->click();
    processEventsUntil([&] { return current()->phase.get().is<Phase::Done>(); }, std::chrono::seconds(30));
    saveWindow(*window, "new-transfer-done");
    current()->findChild<QPushButton*>("NewTransferView.doneButton")->click();
    // Objects given to deleteLater() go only when their DeferredDelete event is handled. Flushing
    // those events here keeps leftovers of the finished form out of the reopened window. The
    // window pointer is used again below, so the window itself has to outlive this step.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.openWindow("new-transfer");
    saveWindow(*window, "new-transfer-reopened");
}

// The window while its transfer uploads: the row's bar takes the screen's width.
TEST_F(NewTransferGallery, WindowWhileSending) {
    auto& app = harness.app();
    auto current = [&] { return app.windows().newTransferWindow()->findChild<NewTransferView*>(); };
    // With chunks of 1,000,000 bytes the largest file, 2,480,000 bytes, can't go in one request.
    // The first three chunk requests are each delayed by 3 seconds, which leaves time to save the
    // window in mid-upload.
    harness.service().setChunkSize(1'000'000);
    harness.service().server().addFault("POST", std::string(testsupport::FakeService::chunkPath),
                                        testsupport::Fault::delay(std::chrono::seconds(3)).times(3));
    addFiles();
    app.openWindow("new-transfer");
    processEventsUntil([&] { return current()->limits.get().has_value(); });
    // Delaying the creation request by a second holds the form in its sending phase before any
    // chunk goes out, for the "creating" picture.
    harness.service().server().addFault("POST", "/api/v1/transfers",
                                        testsupport::Fault::delay(std::chrono::seconds(1)));
    current()->findChild<QPushButton*>("NewTransferView.transferButton")->click();
    processEventsUntil([&] { return current()->phase.get().is<NewTransferView::Phase::Sending>(); });
    saveWindow(*app.windows().newTransferWindow(), "new-transfer-creating");
    auto uploading = [&] {
        const auto& rows = app.transfers().activeUploads.get();
        // The store may still be empty while the transfer is being created, so that is checked
        // before front() is called.
        return !rows.empty() && rows.front().state.is<TransferUploadState::Uploading>();
    };
    processEventsUntil(uploading, std::chrono::seconds(30));
    saveWindow(*app.windows().newTransferWindow(), "new-transfer-sending");
}

// The file dialog as "Ajouter…" opens it, with Qt's texts in French as the program loads them, and its sizes and
// dates in French too, on a machine whose locale is not French (ViewsTestMain: LANG=C.UTF-8).
TEST_F(NewTransferGallery, FileDialogInFrench) {
    ASSERT_STREQ(std::getenv("LANG"), "C.UTF-8");
    // LC_ALL takes precedence over LANG, so it must be unset for LANG to decide the locale.
    ASSERT_EQ(std::getenv("LC_ALL"), nullptr);
    // Installed before the dialog is created, and in scope until the test ends, so the dialog has
    // its French texts throughout.
    QtFrenchTexts french;
    ASSERT_TRUE(french.isInstalled());
    auto& app = harness.app();
    std::filesystem::create_directories(harness.folder() / "files" / "Photos");
    harness.writeFile("Rapport annuel 2026.pdf", 2'480'000);
    harness.writeFile("notes.txt", 1'200);
    app.openWindow("new-transfer");
    // This local hides the fixture's view, which stays null here: the form belongs to the
    // application's window.
    auto* view = app.windows().newTransferWindow()->findChild<NewTransferView*>();
    view->findChild<QPushButton*>("NewTransferView.addButton")->click();
    auto* dialog = view->findChild<ItemPickerDialog*>("NewTransferView.fileImporter");
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString((harness.folder() / "files").string()));
    auto* list = dialog->findChild<QAbstractItemView*>("treeView");
    // Three rows are expected: the Photos folder and the two files. They are listed in the
    // background, hence the wait.
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 3; }));
    // Finds the folder by its name in column 0 and returns its type from column 2. It gives an
    // empty string when there is no such row, so the wait below can simply call it again.
    auto folderType = [&] {
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            if (list->model()->index(row, 0, list->rootIndex()).data().toString() == "Photos")
                return list->model()->index(row, 2, list->rootIndex()).data().toString();
        return QString();
    };
    EXPECT_TRUE(processEventsUntil([&] { return folderType() == "Dossier"; })) << folderType().toStdString();
    const auto column = [&](const QString& name, int index) {
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            if (list->model()->index(row, 0, list->rootIndex()).data().toString() == name)
                return list->model()->index(row, index, list->rootIndex()).data().toString();
        return QString();
    };
    // Sizes are in binary units with a decimal comma: 2,480,000 / 1,048,576 is 2.365, shown as
    // 2,37, and 1,200 / 1,024 is 1.172, shown as 1,17.
    EXPECT_EQ(column("Rapport annuel 2026.pdf", 1), "2,37 Mio");
    EXPECT_EQ(column("notes.txt", 1), "1,17 Kio");
    const QString modified = column("notes.txt", 3);
    // The file was written just now, so only the shape can be checked: day/month/year and a
    // 24-hour time, as in 05/03/2026 14:07.
    EXPECT_TRUE(QRegularExpression("^\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}$").match(modified).hasMatch())
        << modified.toStdString();
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "Annuler");
    saveWindow(*dialog, "file-dialog");
    dialog->reject();
}

// One view goes through four combinations, set directly on the models. What a block leaves alone
// carries over: the third and fourth pictures keep the login status and the extension switch of
// the second.
TEST_F(NewTransferGallery, Settings) {
    using DriveStatus = DriveManager::Status;
    using UpdateState = UpdateChecker::State;
    settings = std::make_unique<DriveSettingsView>(harness.app());
    settings->show();
    auto& app = harness.app();

    app.driveManager().status = DriveStatus{DriveStatus::Ready{}};
    app.launchAtLogin().status = LaunchAtLogin::Status::enabled;
    app.updates().state = UpdateState{UpdateState::UpToDate{}};
    settings->finderExtensionEnabled = true;
    render(*settings, "settings-ready");

    app.driveManager().status = DriveStatus{DriveStatus::NotIncluded{}};
    app.launchAtLogin().status = LaunchAtLogin::Status::notRegistered;
    app.updates().state = UpdateState{
        UpdateState::Available{"1.4.0", "https://" TARVOLIN_SERVICE_HOST "/d", "Envois plus rapides et corrections."}};
    settings->finderExtensionEnabled = false;
    render(*settings, "settings-not-included");

    app.driveManager().status = DriveStatus{DriveStatus::Failed{"Le raccourci n’a pas pu être créé sur le Bureau."}};
    app.updates().state = UpdateState{UpdateState::Checking{}};
    render(*settings, "settings-failed-checking");

    app.driveManager().status = DriveStatus{};
    app.updates().state = UpdateState{UpdateState::Unavailable{}};
    render(*settings, "settings-off");
}

}  // namespace
}  // namespace tarvolin
