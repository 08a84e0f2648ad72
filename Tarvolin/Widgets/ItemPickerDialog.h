#pragma once
// The new-transfer window's file dialog: several files and folders chosen at
// once (a standard dialog lets one pick either files or one folder). Opening
// a folder still browses into it when nothing is selected in the list.
//
// Threads: GUI thread.

#include <QFileDialog>
#include <filesystem>
#include <vector>

namespace tarvolin {

class ItemPickerDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit ItemPickerDialog(QWidget* parent = nullptr);

    // The chosen items, once accepted, in the order of the selection.
    std::vector<std::filesystem::path> chosenItems() const;

public slots:
    void accept() override;
};

}  // namespace tarvolin
