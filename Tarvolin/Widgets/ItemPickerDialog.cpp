#include "Tarvolin/Widgets/ItemPickerDialog.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTreeView>

namespace tarvolin {

ItemPickerDialog::ItemPickerDialog(QWidget* parent) : QFileDialog(parent) {
    // Qt's own dialog: a platform dialog cannot mix files and folders.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setDirectory(QDir::homePath());
    setWindowModality(Qt::WindowModal);
    // The size, type and date columns fit their French titles and contents,
    // longer than Qt's English ones; the name takes the rest.
    if (auto* details = findChild<QTreeView*>("treeView")) {
        auto* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    resize(sizeHint().expandedTo(QSize(800, 460)));
    // The places keep their names ("Ordinateur") whole.
    if (auto* panes = findChild<QSplitter*>("splitter")) panes->setSizes({140, width() - 140});
}

std::vector<std::filesystem::path> ItemPickerDialog::chosenItems() const {
    std::vector<std::filesystem::path> items;
    for (const auto& file : selectedFiles()) items.emplace_back(file.toStdString());
    return items;
}

void ItemPickerDialog::accept() {
    const auto files = selectedFiles();
    bool listHasSelection = false;
    // The dialog's list and detail views, not its sidebar of places.
    for (const char* name : {"listView", "treeView"})
        if (auto* view = findChild<QAbstractItemView*>(name))
            if (view->isVisible() && view->selectionModel() && view->selectionModel()->hasSelection())
                listHasSelection = true;
    bool typedFolder = files.size() == 1 && QFileInfo(files.front()).isDir() && !listHasSelection;
    if (files.isEmpty() || typedFolder) {
        QFileDialog::accept();  // browses into a typed folder
        return;
    }
    for (const auto& file : files)
        if (!QFileInfo::exists(file)) return;
    // Past QFileDialog::accept on purpose: it would browse into a selected folder instead of taking it.
    QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
}

}  // namespace tarvolin
