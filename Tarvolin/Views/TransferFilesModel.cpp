/*
 * Turns each new list of draft entries into the smallest fitting kind of model change. setFiles()
 * first tries an append, then removeMissing(), and otherwise resets the model. Rows hold their own
 * copy of id, name and size, and the comparisons use the id alone.
 */
#include "Tarvolin/Views/TransferFilesModel.h"

#include "Tarvolin/Transfers/ByteCountText.h"

#include <algorithm>

namespace tarvolin {

TransferFilesModel::TransferFilesModel(QObject* parent) : QAbstractListModel(parent) {}

TransferFilesModel::Row TransferFilesModel::rowFor(const TransferFileEntry& entry) {
    return {entry.id, QString::fromStdString(entry.name), entry.size};
}

void TransferFilesModel::setFiles(const std::vector<TransferFileEntry>& files) {
    auto sameId = [](const Row& row, const TransferFileEntry& entry) { return row.id == entry.id; };
    // Appended entries: the rows so far are the start of the list.
    if (rows_.size() <= files.size() && std::equal(rows_.begin(), rows_.end(), files.begin(), sameId)) {
        if (rows_.size() == files.size()) return;
        // The bounds are inclusive: going from 3 rows to 5 files announces rows 3 to 4.
        beginInsertRows({}, int(rows_.size()), int(files.size()) - 1);
        for (std::size_t index = rows_.size(); index < files.size(); ++index) rows_.push_back(rowFor(files[index]));
        endInsertRows();
        return;
    }
    if (removeMissing(files)) return;
    beginResetModel();
    rows_.clear();
    rows_.reserve(files.size());
    for (const auto& entry : files) rows_.push_back(rowFor(entry));
    endResetModel();
}

bool TransferFilesModel::removeMissing(const std::vector<TransferFileEntry>& files) {
    // `files` must be the rows in their order, some left out.
    std::size_t next = 0;
    // Walks the rows once, moving on in `files` at each match. Reaching its end proves that the
    // files are the rows in order with some left out; until then no row has been touched.
    for (const Row& row : rows_)
        if (next < files.size() && files[next].id == row.id) ++next;
    if (next != files.size()) return false;
    next = 0;
    for (int index = 0; index < int(rows_.size());) {
        if (next < files.size() && files[next].id == rows_[index].id) {
            ++next;
            ++index;
            continue;
        }
        // Takes a whole run of missing rows in one signal. From A B C D E to A D, it removes rows
        // 1 to 2, then row 2, where E has moved. `index` stays put after an erase because the next
        // row is now there.
        int end = index + 1;
        while (end < int(rows_.size()) && !(next < files.size() && files[next].id == rows_[end].id)) ++end;
        beginRemoveRows({}, index, end - 1);
        rows_.erase(rows_.begin() + index, rows_.begin() + end);
        endRemoveRows();
    }
    return true;
}

int TransferFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant TransferFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[index.row()];
    if (role == Qt::DisplayRole) return row.name;
    if (role == sizeTextRole) return QString::fromStdString(byteCountText(row.size));
    return {};
}

}  // namespace tarvolin
