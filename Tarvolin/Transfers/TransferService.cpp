#include "Tarvolin/Transfers/TransferService.h"

#include "Platform/Log/Log.h"
#include "Tarvolin/Service/TransferUploadError.h"
#include "Tarvolin/Transfers/TransferFailureText.h"
#include "Tarvolin/Transfers/TransferFileError.h"
#include "Tarvolin/Transfers/TransferRunError.h"
#include "Tarvolin/Transfers/TransferSourceFile.h"
#include "Tarvolin/Transfers/UploadWindow.h"

#include <algorithm>
#include <chrono>
#include <latch>
#include <limits>
#include <thread>
#include <utility>

namespace tarvolin {

namespace {

// Counts never wrap: a sum beyond the 64-bit range stops at its limit.
std::int64_t saturated(__int128 sum) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp<__int128>(sum, lowest, highest));
}

void requireRange(const TransferSourceFile& source, std::int64_t offset, std::int64_t length, const std::string& name) {
    // offset + length never exceeds the recorded size, so the sum cannot wrap.
    if (source.size() < offset + length)
        throw TransferFileError("Le fichier « " + name + " » a raccourci depuis qu’il a été choisi.");
}

}  // namespace

// Marks a transfer as running in this process for the claim's lifetime.
class TransferService::RunClaim {
public:
    RunClaim(TransferService& service, const Uuid& id) : service_(service), id_(id) {
        std::lock_guard lock(service_.mutex_);
        claimed_ = service_.running_.insert(id_).second;
    }
    ~RunClaim() {
        if (!claimed_) return;
        std::lock_guard lock(service_.mutex_);
        service_.running_.erase(id_);
    }
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    explicit operator bool() const { return claimed_; }

private:
    TransferService& service_;
    Uuid id_;
    bool claimed_ = false;
};

TransferService::TransferService(APIClient& api, platform::Clock& clock, std::filesystem::path storeURL)
    : api_(api), clock_(clock), retry_(clock), file_(std::move(storeURL)) {
    persisted_ = file_.load();
}

TransferService::~TransferService() {
    tasks_.stopAll();  // then the writer writes what is left
}

CreateTransferRequest TransferService::makeRequest(const TransferDraft& draft) {
    CreateTransferRequest request;
    for (const auto& entry : draft.files) request.files.push_back({entry.name, entry.size, entry.relativeDirectory});
    if (draft.mode == TransferMode::email && !draft.recipients.empty()) request.recipients = draft.recipients;
    if (!draft.message.empty()) request.message = draft.message;
    if (draft.password && !draft.password->empty()) request.password = draft.password;
    request.expireDays = draft.expireDays;
    if (draft.singleDownload) request.deleteAfterDownload = true;
    return request;
}

void TransferService::start(const Uuid& id, const TransferDraft& draft, TransferProgressSink& sink,
                            std::stop_token stop) {
    RunClaim claim(*this, id);
    if (!claim) return;
    report(sink, id, {TransferUploadState::Creating{}});
    try {
        for (const auto& entry : draft.files) {
            if (entry.size < 0) throw TransferRunError("La taille du fichier « " + entry.name + " » est invalide.");
        }
        auto request = makeRequest(draft);
        auto answer = retry_.run([&] { return api_.createTransfer(request, stop); }, stop);
        // Every file must have its place on the service: a file left out would be lost silently.
        if (answer.files.size() < draft.files.size())
            throw TransferRunError("Le service n’a pas accepté tous les fichiers du transfert.");

        PersistedTransfer record{id, answer.id, answer.token, answer.url, answer.chunkSize, {}, false};
        for (std::size_t index = 0; index < draft.files.size(); ++index) {
            const auto& entry = draft.files[index];
            record.files.push_back({answer.files[index].id, entry.name, entry.size, entry.relativeDirectory,
                                    entry.rootBookmark, entry.pathWithinRoot, 0, entry.size == 0});
        }
        {
            std::lock_guard lock(mutex_);
            persisted_[id] = std::move(record);
            totals_.erase(id);
            writer_.changed();
        }
        runUpload(id, sink, stop, true);
    } catch (const TransferCancelled&) {
        // Interrupted, as by quitting: the record carries the transfer into the next run.
    } catch (...) {
        auto failure = std::current_exception();
        platform::log::logger("transfer")->error("Transfer failed: {}", TransferFailureText::forLog(failure));
        report(sink, id, {TransferUploadState::Failed{TransferFailureText::forUser(failure)}});
    }
}

void TransferService::resume(const Uuid& id, TransferProgressSink& sink, std::stop_token stop) {
    std::string serverId;
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end() || record->second.completed) return;
        serverId = record->second.serverId;
    }
    RunClaim claim(*this, id);
    if (!claim) return;  // already running in this process: one run per transfer
    try {
        // A record the disk would not give up outlives its transfer: what the service already has is not sent again.
        const auto progress = progressOnService(serverId, stop);
        if (progress == ServiceProgress::completed) return complete(id, sink);
        if (progress == ServiceProgress::finalizing) {
            reportProgress(id, sink);
            return finalize(id, sink, stop, false);
        }
        runUpload(id, sink, stop, false);
    } catch (const TransferCancelled&) {
    } catch (...) {
        report(sink, id, {TransferUploadState::Failed{TransferFailureText::forUser(std::current_exception())}});
    }
}

void TransferService::startInBackground(const Uuid& id, TransferDraft draft, TransferProgressSink& sink) {
    tasks_.spawn([this, id, draft = std::move(draft), &sink](std::stop_token stop) { start(id, draft, sink, stop); });
}

void TransferService::resumeInBackground(const Uuid& id, TransferProgressSink& sink) {
    tasks_.spawn([this, id, &sink](std::stop_token stop) { resume(id, sink, stop); });
}

void TransferService::stopAll() { tasks_.stopAll(); }

std::vector<Uuid> TransferService::persistedIds() const {
    std::lock_guard lock(mutex_);
    std::vector<Uuid> ids;
    for (const auto& [id, record] : persisted_) ids.push_back(id);
    return ids;
}

std::optional<PersistedTransfer> TransferService::persistedTransfer(const Uuid& id) const {
    std::lock_guard lock(mutex_);
    auto record = persisted_.find(id);
    if (record == persisted_.end()) return std::nullopt;
    return record->second;
}

void TransferService::runUpload(const Uuid& id, TransferProgressSink& sink, std::stop_token stop, bool newRecord) {
    std::vector<std::size_t> positions;
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end()) return;
        for (std::size_t index = 0; index < record->second.files.size(); ++index) {
            if (!record->second.files[index].done) positions.push_back(index);
        }
    }
    // The upload threads start and open their first files while a new record is written;
    // no chunk goes out before the record is on disk and the run's first progress is reported.
    uploadFiles(id, positions, sink, stop, [&] {
        // The map stays the reference and the writer tries again; only a quit before it manages loses the record.
        if (newRecord && !save())
            platform::log::logger("transfer")
                ->error(
                    "Transfer {}: its record is not on disk; it is sent all the same, but cannot be resumed "
                    "after a quit until the record is written",
                    id.text());
        reportProgress(id, sink);
    });
    finalize(id, sink, stop, true);
}

TransferService::ServiceProgress TransferService::progressOnService(const std::string& serverId,
                                                                    std::stop_token stop) const {
    std::optional<std::string> status;
    try {
        status = api_.transfer(serverId, stop).status;
    } catch (const std::exception&) {
        return ServiceProgress::uploading;  // nothing known: resumed from the record
    }
    if (status == std::optional<std::string>("completed")) return ServiceProgress::completed;
    if (status == std::optional<std::string>("finalizing")) return ServiceProgress::finalizing;
    return ServiceProgress::uploading;
}

void TransferService::uploadFiles(const Uuid& id, const std::vector<std::size_t>& positions, TransferProgressSink& sink,
                                  std::stop_token stop, const std::function<void()>& startRun) {
    if (positions.empty()) {
        startRun();
        return;
    }
    // One window per transfer: the first failure stops its siblings, and so does the run's own stop.
    std::latch runStarted(1);
    UploadWindow window(maxParallelFiles, positions, std::move(stop));
    window.run([&](std::size_t index, std::stop_token group) { uploadFile(id, index, sink, group, runStarted); },
               [&] {
                   // Counted down whatever happens, before the workers are joined, so that none waits for
                   // ever; a failure here stops the workers before they send what was never recorded nor reported.
                   struct Started {
                       std::latch& latch;
                       ~Started() { latch.count_down(); }
                   } started{runStarted};
                   startRun();
               });
}

void TransferService::uploadFile(const Uuid& id, std::size_t index, TransferProgressSink& sink, std::stop_token stop,
                                 const std::latch& runStarted) {
    std::string serverId, token;
    std::int64_t chunkSize = 0;
    PersistedFile file;
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end() || index >= record->second.files.size()) return;
        serverId = record->second.serverId;
        token = record->second.token;
        chunkSize = record->second.chunkSize;
        file = record->second.files[index];
    }
    if (file.done) return;
    if (chunkSize < 1) throw TransferRunError("Le service a donné une taille de morceau invalide.");
    if (file.size < 0 || file.sentBytes < 0)
        throw TransferRunError("Le nombre d’octets enregistré pour « " + file.name + " » est invalide.");

    std::int64_t offset = file.sentBytes;
    // A round makes progress when the service's count passes both the offset
    // sent and every count it gave before; 3 rounds in a row without progress
    // end the file, so going back and forth cannot upload for ever.
    std::int64_t furthest = -1;  // no count from the service yet
    int roundsWithoutProgress = 0;
    // Opened through the bookmark once for all its chunks, and streamed from the opened
    // descriptor, so the bytes sent are those of the file below the chosen root.
    std::optional<TransferSourceFile> source;
    while (offset < file.size) {
        if (stop.stop_requested()) throw TransferCancelled();
        std::int64_t length = std::min(file.size - offset, chunkSize);
        if (!source) source.emplace(TransferSourceFile::open(file.rootBookmark, file.pathWithinRoot));
        platform::http::FileRange range{
            {}, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length), source->descriptor()};
        runStarted.wait();
        if (stop.stop_requested()) throw TransferCancelled();
        std::int64_t received = 0;
        try {
            received = retry_.run(
                [&] {
                    // A file that shrank would fail every attempt in transport: refuse it instead.
                    requireRange(*source, offset, length, file.name);
                    return api_.uploadChunk(serverId, token, file.fileId, offset, range, stop).received;
                },
                stop);
        } catch (const TransferUploadError& mismatch) {
            received = mismatch.received();  // the service's count wins, lower or higher
        }
        if (received < 0) throw TransferRunError("Le service a donné un nombre d’octets reçus invalide.");
        roundsWithoutProgress = received > offset && received > furthest ? 0 : roundsWithoutProgress + 1;
        furthest = std::max(furthest, received);
        if (roundsWithoutProgress >= 3)
            throw TransferRunError("Le service n’avance plus dans la réception de « " + file.name + " ».");
        recordFile(id, index, received, false);
        reportProgress(id, sink);
        offset = received;
    }
    runStarted.wait();
    recordFile(id, index, std::nullopt, true);
}

void TransferService::recordFile(const Uuid& id, std::size_t index, std::optional<std::int64_t> sentBytes, bool done) {
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end() || index >= record->second.files.size()) return;
        auto& file = record->second.files[index];
        if (sentBytes) {
            if (auto totals = totals_.find(id); totals != totals_.end())
                totals->second.sent += __int128(*sentBytes) - file.sentBytes;
            file.sentBytes = *sentBytes;
        }
        if (done) file.done = true;
        writer_.changed();
    }
}

void TransferService::finalize(const Uuid& id, TransferProgressSink& sink, std::stop_token stop, bool sendCompletion) {
    std::string serverId, token;
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end()) return;
        serverId = record->second.serverId;
        token = record->second.token;
    }
    report(sink, id, {TransferUploadState::Finalizing{}});
    if (sendCompletion) retry_.run([&] { api_.completeUpload(serverId, token, stop); }, stop);
    for (int read = 0; read < finalizingReads; ++read) {
        bool stillFinalizing = true;
        try {
            stillFinalizing = api_.transfer(serverId, stop).status == std::optional<std::string>("finalizing");
        } catch (const std::exception&) {
            // A failed read counts as one more read of a transfer still finalising.
        }
        if (stop.stop_requested()) throw TransferCancelled();
        if (!stillFinalizing) break;
        if (!clock_.sleepFor(std::chrono::seconds(1), stop)) throw TransferCancelled();
    }
    complete(id, sink);
}

void TransferService::complete(const Uuid& id, TransferProgressSink& sink) {
    std::string url;
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end()) return;
        url = record->second.url;
        persisted_.erase(record);
        totals_.erase(id);
        writer_.changed();
    }
    // The transfer is done on the service whatever the disk says: the writer keeps trying to drop the
    // record, and a start that still finds it asks the service first.
    if (!save())
        platform::log::logger("transfer")
            ->error("Transfer {} is complete, but its record is still on disk; its removal is tried again", id.text());
    report(sink, id, {TransferUploadState::Completed{url}});
}

void TransferService::reportProgress(const Uuid& id, TransferProgressSink& sink) {
    std::lock_guard order(reportMutex_);
    TransferUploadState::Uploading progress;
    {
        std::lock_guard lock(mutex_);
        auto record = persisted_.find(id);
        if (record == persisted_.end()) return;
        // Summed once per run, then kept in step by each record: a report costs the same for one file or 1 000.
        auto [totals, made] = totals_.try_emplace(id);
        if (made) {
            for (const auto& file : record->second.files) {
                totals->second.sent += file.sentBytes;
                totals->second.size += file.size;
            }
        }
        progress.sentBytes = saturated(totals->second.sent);
        progress.totalBytes = saturated(totals->second.size);
    }
    sink.update(id, {progress});
}

void TransferService::report(TransferProgressSink& sink, const Uuid& id, const TransferUploadState& state) {
    std::lock_guard order(reportMutex_);
    sink.update(id, state);
}

bool TransferService::save() { return writer_.writeNow(); }

bool TransferService::writeNewest() {
    PendingTransfersFile::Transfers snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = persisted_;
    }
    if (file_.save(snapshot)) return true;
    // The map stays the reference; the writer tries again.
    platform::log::logger("transfer")
        ->error("The pending transfers could not be written to {}; trying again", file_.path().string());
    return false;
}

}  // namespace tarvolin
