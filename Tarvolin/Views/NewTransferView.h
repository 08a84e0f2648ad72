#pragma once
// The content of the single "new-transfer" window: the form that gathers the
// files of one transfer (from the composer, a prefill, its drop zone and a file
// dialog) with the mode, recipients, message, expiry, password and single
// download, checks the draft against the plan's limits, starts the transfer
// on the store, then follows it on the sending screen and shows the result.
// Closing the window never stops a started transfer.
//
// Threads: GUI thread. The account read and the contacts load run on a task
// attached to the view while it is shown; a submit that must read the account
// runs on a task of its own that lives as long as the view, and the items
// chosen in the file dialog are expanded on workers; each hops back to the
// view, unless it is gone by then.

#include "Platform/Concurrency/Observed.h"
#include "Tarvolin/Service/AccountLimits.h"
#include "Tarvolin/Transfers/TransferDraft.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/TransferUploadState.h"
#include "Tarvolin/Transfers/TransferValidationError.h"
#include "Tarvolin/Transfers/Uuid.h"

#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tarvolin {

class AppEnvironment;
class FileScans;
class TransferOptionsSection;
class ViewTask;

class NewTransferView : public QWidget {
    Q_OBJECT
public:
    struct Phase {
        // The local id the store returned for the transfer being sent.
        struct Sending {
            Uuid id;
            bool operator==(const Sending&) const = default;
        };
        // The share link of the completed transfer.
        struct Done {
            std::string url;
            bool operator==(const Done&) const = default;
        };
        struct Editing {
            bool operator==(const Editing&) const = default;
        };
        std::variant<Sending, Done, Editing> value{Editing{}};
        template <class Kind>
        bool is() const {
            return std::holds_alternative<Kind>(value);
        }
        template <class Kind>
        const Kind* as() const {
            return std::get_if<Kind>(&value);
        }
        bool operator==(const Phase&) const = default;
    };

    static constexpr int contentWidth = 420;

    explicit NewTransferView(AppEnvironment& environment, QWidget* parent = nullptr);
    ~NewTransferView() override;

    // The view's state; its pieces follow it.
    platform::Observed<TransferDraft> draft{TransferDraft{}};
    platform::Observed<std::optional<AccountLimits>> limits;
    platform::Observed<std::optional<TransferValidationError>> validationError;
    platform::Observed<bool> isFileImporterPresented{false};
    platform::Observed<bool> isPasswordEnabled{false};
    platform::Observed<Phase> phase{Phase{}};

    // Intakes: when the content appears, and when the composer's number of
    // pending files changes while it is shown.
    void loadOnAppear();
    void pendingFilesChanged(std::size_t count);

    void appendFiles(std::vector<TransferFileEntry> entries);
    void removeFile(const Uuid& id);
    void showFileImporter();
    // The items the user chose, expanded one by one off the GUI thread (a
    // large folder or a slow mount takes time), then appended in the order
    // of the dialogs; one that fails is skipped.
    void importFiles(const std::vector<std::filesystem::path>& chosen);
    const FileScans& scans() const { return *scans_; }
    void openOffers();
    // "Transférer": clears the message, adds an address left typed in the
    // recipients field as Return would, and submits once the chosen folders
    // still being walked have arrived (the button shows it waits). A press
    // while a submit waits joins it (a double click sends once): that submit
    // checks and sends the draft as it stands when the waits end.
    void transferTapped();
    void uploadStateChanged(const std::optional<TransferUploadState>& state);
    void copyLink(const std::string& url);
    void openLink(const std::string& url);
    void dismiss();

    static QString message(const TransferValidationError& error);
    // The stepper's top: the plan's maximum, or 30 without limits; at least 1.
    std::int64_t expiryUpperBound() const;
    // E-mail mode with at least one recipient.
    bool isSentByEmail() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeEditingView();
    QWidget* makeFilesSection();
    QWidget* makeValidationMessageView();
    QWidget* makeActionButtons();
    void showPhase(const Phase& current);

    void submit();
    void finishSubmit(const std::optional<AccountLimits>& checkLimits);
    TransferDraft handedDraft() const;
    void setWaitingForScans(bool waiting);

    AppEnvironment& environment_;

    QVBoxLayout* phaseLayout_ = nullptr;
    QWidget* editingView_ = nullptr;
    QWidget* phaseScreen_ = nullptr;  // the sending or the result screen

    QPushButton* transferButton_ = nullptr;
    QProgressBar* scanSpinner_ = nullptr;
    TransferOptionsSection* optionsSection_ = nullptr;
    FileScans* scans_ = nullptr;
    bool waitingForScans_ = false;

    bool appeared_ = false;
    std::size_t lastPendingCount_ = 0;
    std::unique_ptr<platform::Subscription> pendingFilesSubscription_;
    std::unique_ptr<ViewTask> appearTask_;
    std::unique_ptr<ViewTask> submitTask_;  // a submit reading the account
};

}  // namespace tarvolin
