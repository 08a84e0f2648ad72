#include "Tarvolin/Views/TransferFilesSection.h"

#include "Tarvolin/Transfers/ByteCountText.h"
#include "Tarvolin/Views/TransferDropZone.h"
#include "Tarvolin/Widgets/ElidedLabel.h"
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
#include <set>

namespace tarvolin {

TransferFilesSection::TransferFilesSection(platform::Observed<TransferDraft>& draft, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("NewTransferView.filesSection");
    auto* stack = makeStack(this, 8);

    fileRows_ = new QWidget;
    fileRows_->setObjectName("NewTransferView.fileRows");
    fileRowsLayout_ = makeStack(fileRows_, 4);
    stack->addWidget(fileRows_);

    dropZone_ = new TransferDropZone(actions_.dropped);
    dropZone_->setObjectName("NewTransferView.dropZone");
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

    bindObserved<TransferDraft>(this, draft, [this](const TransferDraft& value) { showFiles(value.files); });
}

QString TransferFilesSection::totalSizeText(const std::vector<TransferFileEntry>& files) {
    std::int64_t total = 0;
    for (const auto& entry : files)
        if (__builtin_add_overflow(total, std::max<std::int64_t>(entry.size, 0), &total)) total = INT64_MAX;
    return tr("Total : %1").arg(QString::fromStdString(byteCountText(total)));
}

void TransferFilesSection::showFiles(const std::vector<TransferFileEntry>& files) {
    // Rows are kept by id: removals drop their rows, appended entries get new ones.
    std::set<Uuid> ids;
    for (const auto& entry : files) ids.insert(entry.id);
    std::erase_if(fileRowWidgets_, [&](const auto& row) {
        if (ids.contains(row.first)) return false;
        row.second->hide();
        row.second->deleteLater();
        return true;
    });
    bool isPrefix = fileRowWidgets_.size() <= files.size() &&
                    std::equal(fileRowWidgets_.begin(), fileRowWidgets_.end(), files.begin(),
                               [](const auto& row, const TransferFileEntry& entry) { return row.first == entry.id; });
    if (!isPrefix) {
        for (auto& row : fileRowWidgets_) {
            row.second->hide();
            row.second->deleteLater();
        }
        fileRowWidgets_.clear();
    }
    for (std::size_t index = fileRowWidgets_.size(); index < files.size(); ++index) {
        auto* row = makeFileRow(files[index]);
        fileRowsLayout_->addWidget(row);
        row->show();  // at once, not at the next turn of the event loop
        fileRowWidgets_.emplace_back(files[index].id, row);
    }

    bool hasFiles = !files.empty();
    fileRows_->setVisible(hasFiles);
    totalRow_->setVisible(hasFiles);
    dropZone_->setFixedHeight(hasFiles ? listDropZoneHeight : emptyDropZoneHeight);
    totalLabel_->setText(totalSizeText(files));
}

QWidget* TransferFilesSection::makeFileRow(const TransferFileEntry& entry) {
    auto* row = new QWidget;
    row->setObjectName("NewTransferView.fileRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new ElidedLabel(Qt::ElideMiddle);
    name->setObjectName("NewTransferView.fileName");
    name->setFont(viewFont(TextStyle::footnote));
    name->setFullText(QString::fromStdString(entry.name));
    layout->addWidget(name, 1);
    auto* size = makeLabel(QString::fromStdString(byteCountText(entry.size)), TextStyle::caption);
    size->setObjectName("NewTransferView.fileSize");
    setForeground(size, secondaryTextColor());
    layout->addWidget(size);
    auto* remove = new QToolButton;
    remove->setObjectName("NewTransferView.removeFileButton");
    makePlain(remove);
    remove->setAutoRaise(true);
    remove->setIcon(symbolIcon("xmark.circle.fill", secondaryTextColor()));
    remove->setAccessibleName(tr("Retirer %1").arg(QString::fromStdString(entry.name)));
    remove->setToolTip(remove->accessibleName());
    connect(remove, &QToolButton::clicked, this, [this, id = entry.id] { actions_.remove(id); });
    layout->addWidget(remove);
    return row;
}

}  // namespace tarvolin
