/*
 * Shows the draft's files as rows, with a total, a drop zone and an add button. Data flows one
 * way: a draft change reaches showFiles(), which updates the model, and the row list reads that
 * model through bindFileRow(). Clicks and drops do not touch the model; they call the owner's
 * actions, and their effect shows once the draft changes.
 */
#include "Tarvolin/Views/TransferFilesSection.h"

#include "Tarvolin/Transfers/ByteCountText.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "Tarvolin/Views/TransferFilesModel.h"
#include "Tarvolin/Widgets/ElidedLabel.h"
#include "Tarvolin/Widgets/LazyRowList.h"
#include "Tarvolin/Widgets/ObservedBinding.h"
#include "Tarvolin/Widgets/Symbols.h"
#include "Tarvolin/Widgets/ViewControls.h"
#include "Tarvolin/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

namespace tarvolin {

namespace {

// One file's row; it shows whichever entry the list binds to it.
class FileRow final : public QWidget {
public:
    ElidedLabel* name;
    QLabel* size;
    QToolButton* remove;
    // The entry shown at present; the remove button reads it at the moment of the click.
    Uuid id;

    FileRow() {
        setObjectName("NewTransferView.fileRow");
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Eliding in the middle keeps the start of a long name and its extension readable.
        name = new ElidedLabel(Qt::ElideMiddle);
        name->setObjectName("NewTransferView.fileName");
        name->setFont(viewFont(TextStyle::footnote));
        layout->addWidget(name, 1);
        size = makeLabel(QString(), TextStyle::caption);
        size->setObjectName("NewTransferView.fileSize");
        setForeground(size, secondaryTextColor());
        layout->addWidget(size);
        remove = new QToolButton;
        remove->setObjectName("NewTransferView.removeFileButton");
        makePlain(remove);
        remove->setAutoRaise(true);
        remove->setIcon(symbolIcon("xmark.circle.fill", secondaryTextColor()));
        layout->addWidget(remove);
    }
};

}  // namespace

TransferFilesSection::TransferFilesSection(platform::Observed<TransferDraft>& draft, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("NewTransferView.filesSection");
    auto* stack = makeStack(this, 8);

    files_ = new TransferFilesModel(this);
    fileRows_ = new LazyRowList(
        *files_, [this] { return makeFileRow(); },
        [this](QWidget* row, const QModelIndex& index) { bindFileRow(row, index.row()); }, 4, visibleRowLimit);
    fileRows_->setObjectName("NewTransferView.fileRows");
    stack->addWidget(fileRows_);

    // Uses the member because the parameter has been moved from. The zone takes the action by
    // value, so its worker threads call a copy and not this section's member.
    auto* dropZone = new TransferDropZone(actions_.dropped);
    dropZone->setObjectName("NewTransferView.dropZone");
    connect(dropZone, &TransferDropZone::expansionStarted, this, [this] { actions_.dropStarted(); });
    dropZone_ = dropZone;
    stack->addWidget(dropZone_);

    totalRow_ = new QWidget;
    auto* totalLayout = new QHBoxLayout(totalRow_);
    totalLayout->setContentsMargins(0, 0, 0, 0);
    totalLabel_ = makeLabel(QString(), TextStyle::caption);
    totalLabel_->setObjectName("NewTransferView.totalSizeText");
    setForeground(totalLabel_, secondaryTextColor());
    totalLayout->addWidget(totalLabel_);
    totalLayout->addStretch(1);
    stack->addWidget(totalRow_);

    auto* add = makeButton(tr("Ajouter…"), "NewTransferView.addButton");
    add->setFont(viewFont(TextStyle::caption));
    connect(add, &QPushButton::clicked, this, [this] { actions_.add(); });
    stack->addWidget(add, 0, Qt::AlignLeft);

    // Bound last, because showFiles() uses the model, the rows, the drop zone and the total, which
    // must all exist by then.
    bindObserved<TransferDraft>(this, draft, [this](const TransferDraft& value) { showFiles(value.files); });
}

QString TransferFilesSection::totalSizeText(const std::vector<TransferFileEntry>& files) {
    std::int64_t total = 0;
    // Negative sizes count as 0, so 500, -1 and 300 give 800. An overflow can then occur only
    // upwards and pins the total at INT64_MAX; a later positive size overflows again and leaves it
    // there.
    for (const auto& entry : files)
        if (__builtin_add_overflow(total, std::max<std::int64_t>(entry.size, 0), &total)) total = INT64_MAX;
    return tr("Total : %1").arg(QString::fromStdString(byteCountText(total)));
}

void TransferFilesSection::showFiles(const std::vector<TransferFileEntry>& files) {
    files_->setFiles(files);
    bool hasFiles = !files.empty();
    fileRows_->setVisible(hasFiles);
    totalRow_->setVisible(hasFiles);
    // The fixed height replaces the zone's own minimum of 100. At 56, margins and tight spacing
    // leave 56 - 24 - 8 = 24, so the zone goes to one line once the texts and an icon as high as
    // one title line need more than that.
    dropZone_->setFixedHeight(hasFiles ? listDropZoneHeight : emptyDropZoneHeight);
    totalLabel_->setText(totalSizeText(files));
}

QWidget* TransferFilesSection::makeFileRow() {
    auto* row = new FileRow;
    // Connected once per widget. The handler looks up row->id when clicked, so a row bound to
    // another entry since then removes the one it now shows.
    connect(row->remove, &QToolButton::clicked, this, [this, row] { actions_.remove(row->id); });
    return row;
}

void TransferFilesSection::bindFileRow(QWidget* widget, int index) {
    // The cast relies on makeFileRow() being the list's only source of rows.
    auto* row = static_cast<FileRow*>(widget);
    QString name = files_->data(files_->index(index), Qt::DisplayRole).toString();
    row->id = files_->id(index);
    row->name->setFullText(name);
    row->size->setText(files_->data(files_->index(index), TransferFilesModel::sizeTextRole).toString());
    // The button has an icon and no text, so the file's name in its accessible name and tooltip
    // tells one row's button from another's.
    row->remove->setAccessibleName(tr("Retirer %1").arg(name));
    row->remove->setToolTip(row->remove->accessibleName());
}

}  // namespace tarvolin
