/*
 * Keeps two keyed row lists, running uploads and recent transfers, in step with the transfer
 * store. Each binding turns the store's list into keys in the same order, and apply() uses them to
 * create or update rows by index. The visibility of lists, title and empty text is then set from
 * whether the list is empty.
 */
#include "Tarvolin/Views/TransferLists.h"

#include "Tarvolin/Transfers/TransferStore.h"
#include "Tarvolin/Views/ActiveUploadRow.h"
#include "Tarvolin/Views/AppEnvironment.h"
#include "Tarvolin/Views/RecentTransferRow.h"
#include "Tarvolin/Widgets/KeyedRowList.h"
#include "Tarvolin/Widgets/ObservedBinding.h"
#include "Tarvolin/Widgets/ViewControls.h"

#include <QLabel>

namespace tarvolin {

// The labels and lists are children of `parent`, not of this object, and are not placed in a
// layout here.
TransferLists::TransferLists(AppEnvironment& environment, platform::Clock& clock, int rowSpacing, QWidget* parent)
    : QObject(parent) {
    uploadsTitle_ = makeLabel(tr("Envois en cours"), TextStyle::headline, QFont::Normal, parent);
    uploadsTitle_->setObjectName(QStringLiteral("uploadsTitle"));
    uploads_ = new KeyedRowList(rowSpacing, parent);
    uploads_->setObjectName(QStringLiteral("activeUploads"));
    recentTitle_ = makeLabel(tr("Derniers transferts"), TextStyle::headline, QFont::Normal, parent);
    recentTitle_->setObjectName(QStringLiteral("recentTitle"));
    recent_ = new KeyedRowList(rowSpacing, parent);
    recent_->setObjectName(QStringLiteral("recentTransfers"));
    emptyText_ = makeLabel(tr("Aucun transfert pour l’instant."), TextStyle::callout, QFont::Normal, parent);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    setForeground(emptyText_, secondaryTextColor());

    TransferStore& store = environment.transfers();
    auto& pasteboard = environment.pasteboard();
    auto& opener = environment.addressOpener();
    // The pasteboard, the opener and, below, the clock are captured by reference, so they must
    // outlive these bindings.
    bindObserved(
        uploads_, store.activeUploads,
        [this, &pasteboard, &opener](const std::vector<TransferStore::ActiveUpload>& list) {
            std::vector<std::string> keys;
            for (const auto& upload : list) keys.push_back(upload.id.text());
            // Both callbacks refer to `list` and `keys` by reference and index, so they are valid
            // only during this apply() call. The cast in the second holds because the first
            // creates nothing but ActiveUploadRow widgets.
            uploads_->apply(
                keys,
                [&](std::size_t index) -> QWidget* {
                    return new ActiveUploadRow(list[index], pasteboard, opener, uploads_);
                },
                [&](QWidget* row, std::size_t index) { static_cast<ActiveUploadRow*>(row)->setUpload(list[index]); });
            uploadsTitle_->setVisible(!list.empty());
            uploads_->setVisible(!list.empty());
        });
    bindObserved(recent_, store.recentTransfers,
                 [this, &pasteboard, &opener, &clock](const std::vector<TransferSummary>& list) {
                     std::vector<std::string> keys;
                     for (const auto& transfer : list) keys.push_back(transfer.id);
                     recent_->apply(
                         keys,
                         [&](std::size_t index) -> QWidget* {
                             return new RecentTransferRow(list[index], pasteboard, opener, clock, recent_);
                         },
                         [&](QWidget* row, std::size_t index) {
                             static_cast<RecentTransferRow*>(row)->setTransfer(list[index]);
                         });
                     recent_->setVisible(!list.empty());
                     // Only recent transfers count here: with an upload running and no recent
                     // transfer, the text still shows. The title above it is left visible in both
                     // cases.
                     emptyText_->setVisible(list.empty());
                 });
}

}  // namespace tarvolin
