/*
 * Drives the real picker dialog over a temporary folder, without a user. One test selects a folder
 * and a file at once and reads both paths back. The other accepts an empty selection and expects
 * no accepted result.
 */
#include "Tarvolin/Widgets/ItemPickerDialog.h"
#include "tests/support/TempDir.h"
#include "tests/views/NewTransferTestApp.h"

#include <QAbstractItemView>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace tarvolin {
namespace {

using viewstests::processEventsUntil;

TEST(ItemPickerDialog, FilesAndFoldersAreChosenTogether) {
    testsupport::TempDir folder;
    std::filesystem::create_directories(folder / "dossier");
    std::ofstream(folder / "fichier.txt") << "x";
    ItemPickerDialog dialog;
    dialog.setDirectory(QString::fromStdString(folder.path().string()));
    dialog.open();
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    ASSERT_NE(list, nullptr);
    // The dialog's model lists the folder in the background, so selecting before both rows exist
    // would miss some.
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    list->selectAll();
    dialog.accept();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    auto chosen = dialog.chosenItems();
    // Sorted, so the check doesn't depend on selection order; "dossier" comes before
    // "fichier.txt".
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{folder / "dossier", folder / "fichier.txt"}));
}

TEST(ItemPickerDialog, NothingSelectedAcceptsNothing) {
    testsupport::TempDir folder;
    ItemPickerDialog dialog;
    dialog.setDirectory(QString::fromStdString(folder.path().string()));
    dialog.open();
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace tarvolin
