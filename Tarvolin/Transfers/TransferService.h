#pragma once
// The transfer engine: creates a transfer on the service from a draft, records
// it in the pending-transfers file, uploads its files in chunks (at most four
// files at a time, each chunk streamed from the file), finalises it, and
// reports every state through a TransferProgressSink. After a restart it
// resumes the transfers recorded in the file.
//
// Threads: a serial actor. Its own lock guards the record map; the lock is
// never held across a network call, a wait, a report or a disk write. Saves
// write a snapshot of the map, newest last, so the file never goes back. The
// creation record is on disk before the first chunk goes out (the upload
// threads start and open their files meanwhile), the removal before the
// completion is reported; when the disk refuses either, the transfer goes on
// from the map (logged) and the writer tries again until the disk takes it.
// A resumed record first asks the service how far the transfer is, so one
// it already completed is reported completed without anything sent again.
// Chunk records go to the engine's writer thread, at
// most one write per progressWriteInterval, so many small files do not
// rewrite the file each. Every
// update of a record after a wait re-reads the record under the lock and
// changes only the uploading file's own entry. start() and resume() block
// their calling thread for the whole transfer; the *InBackground forms run
// them on threads the engine owns. Reports are made one at a time, in the
// order their values were read. Destroying the engine stops its background
// runs and waits for them; a worker inside a report must be able to finish
// it, so do not destroy the engine on the thread those reports wait for.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Files/WriteBehind.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Service/CreateTransferRequest.h"
#include "Tarvolin/Transfers/BackgroundTasks.h"
#include "Tarvolin/Transfers/PendingTransfersFile.h"
#include "Tarvolin/Transfers/PersistedTransfer.h"
#include "Tarvolin/Transfers/RetryPolicy.h"
#include "Tarvolin/Transfers/TransferDraft.h"
#include "Tarvolin/Transfers/TransferProgressSink.h"
#include "Tarvolin/Transfers/Uuid.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarvolin {

class TransferService {
public:
    static constexpr std::size_t maxParallelFiles = 4;
    // Reads of the transfer while the service finalises it, one second apart.
    static constexpr int finalizingReads = 30;
    // The least time between two writes of chunk records.
    static constexpr std::chrono::milliseconds progressWriteInterval{250};

    // Loads the pending-transfers file at `storeURL` at once; resumes nothing.
    TransferService(APIClient& api, platform::Clock& clock,
                    std::filesystem::path storeURL = PendingTransfersFile::defaultLocation());
    ~TransferService();
    TransferService(const TransferService&) = delete;
    TransferService& operator=(const TransferService&) = delete;

    // Runs a new transfer to its end; every outcome goes to the sink. A stop
    // request ends it without a report, its record kept for the next run.
    void start(const Uuid& id, const TransferDraft& draft, TransferProgressSink& sink, std::stop_token stop = {});
    // Runs a recorded transfer again from its recorded counts, once the
    // service has said it is not complete yet ("completed": reported so at
    // once; "finalizing": only read until it is done). Nothing happens for an
    // unknown id, a completed record, or a transfer already running in this
    // process.
    void resume(const Uuid& id, TransferProgressSink& sink, std::stop_token stop = {});

    // The same on a thread of the engine's own; the sink must outlive the run.
    void startInBackground(const Uuid& id, TransferDraft draft, TransferProgressSink& sink);
    void resumeInBackground(const Uuid& id, TransferProgressSink& sink);
    // Requests stop on every background run and waits for them to end.
    void stopAll();

    // Keys of the record map, in its order.
    std::vector<Uuid> persistedIds() const;
    std::optional<PersistedTransfer> persistedTransfer(const Uuid& id) const;
    const std::filesystem::path& storeURL() const { return file_.path(); }

    // The creation body for a draft.
    static CreateTransferRequest makeRequest(const TransferDraft& draft);

private:
    class RunClaim;

    // `newRecord`: the record was just made and is not on disk yet.
    void runUpload(const Uuid& id, TransferProgressSink& sink, std::stop_token stop, bool newRecord);
    // Runs `startRun` on this thread while the upload threads start and open
    // their files; they send, record and report nothing before it has returned.
    void uploadFiles(const Uuid& id, const std::vector<std::size_t>& positions, TransferProgressSink& sink,
                     std::stop_token stop, const std::function<void()>& startRun);
    void uploadFile(const Uuid& id, std::size_t index, TransferProgressSink& sink, std::stop_token stop,
                    const std::latch& runStarted);
    // `sendCompletion` false: the service finalises it already, only its reads are left.
    void finalize(const Uuid& id, TransferProgressSink& sink, std::stop_token stop, bool sendCompletion);
    // Removes the record (the disk may refuse: logged, tried again) and reports the transfer completed with its link.
    void complete(const Uuid& id, TransferProgressSink& sink);
    // How far the service says a recorded transfer is; a failed read counts as uploading.
    enum class ServiceProgress { uploading, finalizing, completed };
    ServiceProgress progressOnService(const std::string& serverId, std::stop_token stop) const;
    void reportProgress(const Uuid& id, TransferProgressSink& sink);
    void report(TransferProgressSink& sink, const Uuid& id, const TransferUploadState& state);
    // Records a file's new count (or its end) in the record as the map holds it now, and saves.
    void recordFile(const Uuid& id, std::size_t index, std::optional<std::int64_t> sentBytes, bool done);
    // Writes the map to the file and returns once it is written, or false when it could not be
    // (the writer tries again by itself); never called with `mutex_` held.
    bool save();
    // On the writer: copies the map under the lock and writes it outside it.
    bool writeNewest();  // false when the file could not be written (logged)

    APIClient& api_;
    platform::Clock& clock_;
    RetryPolicy retry_;

    mutable std::mutex mutex_;  // guards the maps and the running set
    PendingTransfersFile::Transfers persisted_;
    std::set<Uuid> running_;
    // The byte counts of a transfer's progress, summed exactly: made by its first report, kept by recordFile().
    struct ProgressTotals {
        __int128 sent = 0;
        __int128 size = 0;
    };
    std::map<Uuid, ProgressTotals> totals_;

    PendingTransfersFile file_;
    // Every change of the map is counted here; an upload never waits on the disk. The interval is
    // real time, not the engine's clock: it paces the disk, not the transfer.
    platform::files::WriteBehind writer_{std::function<bool()>([this] { return writeNewest(); }),
                                         progressWriteInterval};

    std::mutex reportMutex_;  // keeps reports in the order their values were read
    BackgroundTasks tasks_;   // last: its threads end before the rest goes away
};

}  // namespace tarvolin
