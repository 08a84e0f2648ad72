// What "Transférer" sends: everything the user chose before the press, also
// files of a folder still being walked, and an address left typed in the
// recipients field, added as Return would add it.
#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/NewTransferView.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "tests/views/NewTransferTestApp.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace tarvolin {
namespace {

using viewstests::NewTransferTestApp;
using viewstests::processEventsUntil;
using Phase = NewTransferView::Phase;

testsupport::FakeAccount roomyAccount() {
    auto account = NewTransferTestApp::defaultAccount();
    account.maxFiles = 10'000;
    return account;
}

class NewTransferPress : public testing::Test {
protected:
    NewTransferPress() : harness(roomyAccount()) {
        harness.service().setFinalizingReads(0);
        harness.service().setContacts(
            std::string(NewTransferTestApp::apiKey),
            R"({"contacts":[],"groups":[{"n":"Équipe","e":["a@exemple.fr","b@exemple.fr"]}]})");
    }
    ~NewTransferPress() override { view.reset(); }

    void openWithLimitsAndContacts() {
        view = std::make_unique<NewTransferView>(harness.app());
        view->show();
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->limits.get().has_value() && harness.app().transfers().contacts.get().has_value(); }));
    }
    template <class Widget = QWidget>
    Widget* child(const char* name) const {
        return view->findChild<Widget*>(name);
    }
    // The creation request of the one transfer sent, once the form shows it is sending.
    nlohmann::json sent() {
        EXPECT_TRUE(
            processEventsUntil([&] { return view->phase.get().is<Phase::Sending>(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(processEventsUntil([&] { return harness.service().transfers().size() == 1; }));
        if (harness.service().transfers().size() != 1) return {};
        return nlohmann::json::parse(harness.service().transfers().front().creationBody);
    }

    NewTransferTestApp harness;
    std::unique_ptr<NewTransferView> view;
};

std::set<std::string> fileNames(const nlohmann::json& body) {
    std::set<std::string> names;
    for (const auto& file : body["files"]) names.insert(file["name"].get<std::string>());
    return names;
}

// A folder of `count` empty files (nothing to upload: only their listing counts).
std::filesystem::path folderOf(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int index = 0; index < count; ++index) std::ofstream(folder / ("f" + std::to_string(index) + ".txt"));
    return folder;
}

// "Transférer" pressed while chosen items are still being walked: the press waits, the button
// shows it, and the transfer holds every file chosen before the press.
TEST_F(NewTransferPress, WaitsForTheItemsStillBeingWalked) {
    struct Case {
        const char* name;
        std::function<void(NewTransferView&, const std::filesystem::path& folder)> choose;
    };
    const Case cases[] = {
        {"AFolderChosenInTheDialog",
         [](NewTransferView& form, const std::filesystem::path& folder) { form.importFiles({folder}); }},
        {"AFolderDroppedOnTheForm",
         [](NewTransferView& form, const std::filesystem::path& folder) {
             form.findChild<TransferDropZone*>("NewTransferView.dropZone")
                 ->handleDrop({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.service().server().clearLog();
        auto folder = folderOf(harness.folder() / c.name, 5'000);
        openWithLimitsAndContacts();
        view->appendFiles({harness.file("devis.pdf", 10)});
        auto before = harness.service().transfers().size();

        c.choose(*view, folder);
        auto* button = child<QPushButton>("NewTransferView.transferButton");
        button->click();  // the walk's entries reach the form only once the test serves the queue
        EXPECT_TRUE(view->phase.get().is<Phase::Editing>());
        EXPECT_TRUE(child<QProgressBar>("NewTransferView.scanSpinner")->isVisibleTo(view.get()));
        EXPECT_FALSE(button->isEnabled());
        button->click();  // a second press while waiting sends nothing more

        ASSERT_TRUE(processEventsUntil([&] { return harness.service().transfers().size() == before + 1; },
                                       std::chrono::seconds(60)));
        auto body = nlohmann::json::parse(harness.service().transfers().back().creationBody);
        EXPECT_EQ(body["files"].size(), 5'001u);
        EXPECT_EQ(fileNames(body).count("devis.pdf"), 1u);
        EXPECT_EQ(fileNames(body).count("f4999.txt"), 1u);
        EXPECT_EQ(view->draft.get().files.size(), 5'001u);
        EXPECT_TRUE(view->phase.get().is<Phase::Sending>());
        EXPECT_FALSE(child<QProgressBar>("NewTransferView.scanSpinner")->isVisibleTo(view.get()));
        EXPECT_EQ(harness.service().transfers().size(), before + 1);
    }
}

// An address typed in "Envoyer par e-mail" but not confirmed with Return counts on submit,
// with the field's own rules.
TEST_F(NewTransferPress, AnAddressLeftTypedIsAddedAsReturnWould) {
    struct Case {
        const char* name;
        TransferMode mode;
        std::vector<std::string> chosen;
        QString typed;
        std::vector<std::string> sentTo;  // empty: a link transfer, no recipients sent
    };
    const Case cases[] = {
        {"AnAddressAlone", TransferMode::email, {}, "  lucie@exemple.fr ", {"lucie@exemple.fr"}},
        {"AfterTheChosenOnes",
         TransferMode::email,
         {"marc@exemple.fr"},
         "lucie@exemple.fr",
         {"marc@exemple.fr", "lucie@exemple.fr"}},
        {"AnAddressAlreadyChosen", TransferMode::email, {"marc@exemple.fr"}, "marc@exemple.fr", {"marc@exemple.fr"}},
        {"AGroup", TransferMode::email, {}, "Groupe : Équipe", {"a@exemple.fr", "b@exemple.fr"}},
        {"OnlySpaces", TransferMode::email, {}, "   ", {}},
        {"InLinkMode", TransferMode::link, {}, "lucie@exemple.fr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.service().server().clearLog();
        auto before = harness.service().transfers().size();
        openWithLimitsAndContacts();
        view->appendFiles({harness.file("devis.pdf", 10)});
        view->draft.mutate([&](TransferDraft& draft) {
            draft.mode = TransferMode::email;  // the field shows, and takes the typed text
            draft.recipients = c.chosen;
        });
        child<QLineEdit>("RecipientsField.input")->setText(c.typed);
        view->draft.mutate([&](TransferDraft& draft) { draft.mode = c.mode; });

        child<QPushButton>("NewTransferView.transferButton")->click();
        ASSERT_TRUE(processEventsUntil([&] { return harness.service().transfers().size() == before + 1; }));
        auto body = nlohmann::json::parse(harness.service().transfers().back().creationBody);
        if (c.sentTo.empty()) {
            EXPECT_FALSE(body.contains("recipients")) << body.dump();
        } else {
            EXPECT_EQ(body["recipients"].get<std::vector<std::string>>(), c.sentTo);
            EXPECT_TRUE(processEventsUntil([&] { return view->phase.get().is<Phase::Done>(); }));
            EXPECT_TRUE(view->isSentByEmail());
        }
    }
}

}  // namespace
}  // namespace tarvolin
