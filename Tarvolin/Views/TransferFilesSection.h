#pragma once
// The files of the new-transfer form: one row per chosen file with its size
// and a remove button, the total, "Ajouter…", and the drop zone, tall while
// the list is empty and short under a list. The list belongs to the form's
// draft: the section shows it through a list model keyed by entry id and
// hands additions and removals back. Rows are widgets made only for the
// files on screen: the list scrolls past ten rows, whatever the number of
// files.
//
// Threads: GUI thread, except the drop action (see Actions).

#include "Platform/Concurrency/Observed.h"
#include "Tarvolin/Transfers/TransferDraft.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/Uuid.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QLabel;

namespace tarvolin {

class LazyRowList;
class TransferFilesModel;

class TransferFilesSection : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> add;
        std::function<void(const Uuid&)> remove;
        // A dropped item's expansion started; its entries follow through `dropped`.
        std::function<void()> dropStarted;
        // The drop zone's expanded items; called on a worker thread.
        std::function<void(std::vector<TransferFileEntry>)> dropped;
    };

    static constexpr int emptyDropZoneHeight = 90;
    static constexpr int listDropZoneHeight = 56;
    static constexpr int visibleRowLimit = 10;

    TransferFilesSection(platform::Observed<TransferDraft>& draft, Actions actions, QWidget* parent = nullptr);

    static QString totalSizeText(const std::vector<TransferFileEntry>& files);

    const TransferFilesModel& files() const { return *files_; }
    LazyRowList* fileRows() const { return fileRows_; }

private:
    QWidget* makeFileRow();
    void bindFileRow(QWidget* row, int index);
    void showFiles(const std::vector<TransferFileEntry>& files);

    Actions actions_;
    TransferFilesModel* files_ = nullptr;
    LazyRowList* fileRows_ = nullptr;
    QWidget* dropZone_ = nullptr;
    QWidget* totalRow_ = nullptr;
    QLabel* totalLabel_ = nullptr;
};

}  // namespace tarvolin
