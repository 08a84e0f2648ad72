#pragma once
// The files of the new-transfer form's draft as a list model keyed by entry
// id: following the draft inserts the rows of appended entries and removes
// those of removed ones, so the list on screen keeps its place, and resets
// only when the order itself changed.
//
// Threads: GUI thread.

#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/Uuid.h"

#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <vector>

namespace tarvolin {

class TransferFilesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { sizeTextRole = Qt::UserRole + 1 };

    explicit TransferFilesModel(QObject* parent = nullptr);

    void setFiles(const std::vector<TransferFileEntry>& files);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Uuid& id(int row) const { return rows_.at(row).id; }

private:
    struct Row {
        Uuid id;
        QString name;
        std::int64_t size = 0;
    };
    static Row rowFor(const TransferFileEntry& entry);
    // True when the removals alone turn the rows into `files`; then applied.
    bool removeMissing(const std::vector<TransferFileEntry>& files);

    std::vector<Row> rows_;
};

}  // namespace tarvolin
