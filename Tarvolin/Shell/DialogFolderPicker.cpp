/*
 * Runs the modal dialog inside one block of work on the GUI thread and passes the answer out
 * through a local that stays nullopt on cancel, on an empty selection or when the block never ran.
 */
#include "Tarvolin/Shell/DialogFolderPicker.h"

#include <QFileDialog>

namespace tarvolin {

std::optional<std::filesystem::path> DialogFolderPicker::chooseFolder(const platform::FolderPickerRequest& request) {
    std::optional<std::filesystem::path> chosen;
    // Captures by reference: this relies on runSync not returning while the block can still run.
    mainQueue_.runSync(
        [&] {
            QFileDialog dialog(nullptr, QString::fromStdString(request.message),
                               QString::fromStdString(request.startFolder.string()));
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
            dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.buttonText));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                chosen = std::filesystem::path(dialog.selectedFiles().first().toStdString());
        },
        stop_);
    return chosen;
}

}  // namespace tarvolin
