#pragma once
// The new-transfer form's scans of the items the user chose: what the file
// dialog chose is expanded on a worker (a large folder takes a while) and
// handed to the form in the order of the dialogs; a drop on the form's own
// zone is expanded by the zone and counted here until its entries arrive.
// "Transférer" waits for them, so that nothing chosen before the press is
// left behind the sending screen.
//
// Threads: GUI thread. The workers hop back to it, and nothing arrives once
// the object is gone.

#include "Tarvolin/Transfers/TransferFileEntry.h"

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace tarvolin {

class ViewTask;

class FileScans : public QObject {
    Q_OBJECT
public:
    using Append = std::function<void(std::vector<TransferFileEntry>)>;

    explicit FileScans(Append append, QObject* parent = nullptr);
    ~FileScans() override;

    // Expands the chosen items one by one on a worker; their entries are
    // appended after those of the earlier scans. An item that fails is skipped.
    void scan(const std::vector<std::filesystem::path>& chosen);
    // A drop's item is being expanded by the drop zone; dropArrived() ends it.
    void dropStarted();
    void dropArrived(std::vector<TransferFileEntry> entries);

    bool isScanning() const;
    // Calls `then` once no scan runs any more: at once when none does.
    void whenIdle(std::function<void()> then);

private:
    void finishScan(std::uint64_t ticket, std::vector<TransferFileEntry> entries);
    void settle();

    Append append_;
    std::list<std::unique_ptr<ViewTask>> tasks_;
    // Scans that ended, waiting for the earlier ones to be appended.
    std::uint64_t nextScan_ = 0;
    std::uint64_t nextScanToApply_ = 0;
    std::map<std::uint64_t, std::vector<TransferFileEntry>> finishedScans_;
    int dropsUnderway_ = 0;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace tarvolin
