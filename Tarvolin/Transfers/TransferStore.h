#pragma once
// The application's observable model of transfers: one row per upload of this
// run, the ten most recent transfers of the account, the contacts for
// recipient suggestions, and the transfers whose link is copied (and
// announced with "Lien copié") when they complete. It starts transfers and
// resumes pending ones on the engine, and is the engine's progress sink.
//
// Threads: lives on the main queue. Its observed fields, start(),
// resumePendingIfNeeded(), overallProgress() and copyToPasteboardAndNotify()
// are used there; refreshRecent() and loadContactsIfNeeded() block a worker
// thread, hop to the main queue to begin and post their answer; update() is
// called by the engine's threads and applies the report on the main queue,
// before returning for a change of state, later for a chunk's progress
// (posted, in order). forgetAccount() runs on the main queue.
// Destroying the store stops the engine's runs that report to it.

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observed.h"
#include "Platform/Notifications/UserNotificationCenter.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Service/AuthService.h"
#include "Tarvolin/Service/ContactsResponse.h"
#include "Tarvolin/Service/TransferSummary.h"
#include "Tarvolin/Transfers/BackgroundTasks.h"
#include "Tarvolin/Transfers/TransferDraft.h"
#include "Tarvolin/Transfers/TransferProgressSink.h"
#include "Tarvolin/Transfers/TransferService.h"
#include "Tarvolin/Transfers/TransferUploadState.h"
#include "Tarvolin/Transfers/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvolin {

class TransferStore final : public TransferProgressSink {
public:
    // One row of the upload list; rows are appended, and removed only when the account signs out (and, for
    // those made while nobody was signed in, at the next sign-in).
    struct ActiveUpload {
        Uuid id;                             // the transfer's local id, the engine's key
        std::vector<std::string> fileNames;  // the draft's names; empty for a row made by a report
        TransferUploadState state{TransferUploadState::Creating{}};
        platform::Clock::WallTime startedAt;
        platform::Clock::WallTime lastSampleAt;  // the last speed sample
        std::int64_t lastSampleBytes = 0;
        double bytesPerSecond = 0;             // smoothed; 0 until the first sample
        std::optional<std::string> resultURL;  // the share link, once completed
        bool sentByEmail = false;              // its link is never copied
        bool operator==(const ActiveUpload&) const = default;
    };

    static constexpr std::size_t recentTransfersLimit = 10;
    // A report takes a speed sample only when more than this has passed since the last one.
    static constexpr double sampleIntervalSeconds = 0.2;
    static constexpr double previousSpeedWeight = 0.7;
    static constexpr double newSpeedWeight = 0.3;

    TransferStore(TransferService& service, APIClient& api, platform::MainQueue& mainQueue, platform::Clock& clock,
                  platform::pasteboard::Pasteboard& pasteboard,
                  platform::notifications::UserNotificationCenter& notifications);
    ~TransferStore() override;
    TransferStore(const TransferStore&) = delete;
    TransferStore& operator=(const TransferStore&) = delete;

    // Observed fields (main queue). Assigning an equal value to the upload
    // list, the copy-link set or a flag notifies no one; the store's own
    // edits of them, and every assignment of the recent transfers and the
    // contacts, always notify.
    platform::Observed<std::vector<ActiveUpload>> activeUploads;
    platform::Observed<std::vector<TransferSummary>> recentTransfers;
    platform::Observed<std::optional<ContactsResponse>> contacts;
    platform::Observed<bool> isLoadingRecent{false};
    platform::Observed<bool> didResumePending{false};
    platform::Observed<std::set<Uuid>> copyLinkOnCompletion;

    // Main queue. Appends the transfer's row, then starts it on the engine
    // without validating the draft; returns the transfer's local id.
    Uuid start(const TransferDraft& draft);
    // Main queue. Once per run: resumes every transfer of the pending file.
    void resumePendingIfNeeded();
    // Worker thread. Page 1 of the transfer list, first ten kept; a failure
    // keeps the previous list. The answer is posted to the main queue, not
    // waited for; `stop` also ends the wait for the first hop.
    void refreshRecent(std::stop_token stop = {});
    // Worker thread. Loads the contacts unless present; a failure leaves them
    // absent. As refreshRecent(), the answer is posted.
    void loadContactsIfNeeded(std::stop_token stop = {});
    // Main queue. The mean progress of the rows creating, uploading or
    // finalising, each at most 1; absent when there is none.
    std::optional<double> overallProgress() const;
    // Any thread: applies the report on the main queue, then returns; a
    // progress report (Uploading) is posted and applied later, in order.
    void update(const Uuid& id, const TransferUploadState& state) override;
    // Main queue. The link on the pasteboard and a "Lien copié" notification.
    void copyToPasteboardAndNotify(const std::string& url);

    // Main queue. The account has signed out: its rows (with their links), its recent transfers,
    // its contacts and the links waiting to be copied are forgotten; reports of its transfers
    // (running, or left pending from an earlier run) and answers to its loads still on their way
    // are dropped, so the next account never sees them.
    void forgetAccount();
    // Main queue. forgetAccount() each time `state` becomes signed out, and again at the sign-in that follows,
    // for what was made meanwhile; end the subscription on the main queue.
    platform::Subscription forgetAtSignOut(platform::Observed<AuthService::State>& state);

private:
    struct PostedWork;

    // Runs the work on the main queue and waits, unless the caller's stop or
    // the store's comes first (then false, and the work never runs).
    bool hop(const std::function<void()>& work, std::stop_token caller);
    // Posts the work to the main queue; it runs only if the store still lives.
    void postWhileAlive(std::function<void()> work);

    void apply(const Uuid& id, const TransferUploadState& state, platform::Clock::WallTime now);
    void sampleSpeed(ActiveUpload& row, std::int64_t sentBytes, platform::Clock::WallTime now) const;

    TransferService& service_;
    APIClient& api_;
    platform::MainQueue& mainQueue_;
    platform::Clock& clock_;
    platform::pasteboard::Pasteboard& pasteboard_;
    platform::notifications::UserNotificationCenter& notifications_;
    // Main queue only: bumped by each forgetAccount(), so a load answered for an earlier account is dropped.
    std::uint64_t account_ = 0;
    std::set<Uuid> forgotten_;  // transfers of an account signed out: their reports are dropped
    bool signedOutSinceSignIn_ = false;  // forgetAtSignOut(): nobody has signed in since the last sign-out
    std::stop_source stop_;     // ends hops to the main queue once the store goes away
    std::shared_ptr<PostedWork> postedWork_;
    BackgroundTasks tasks_;  // refreshes started by completions
};

}  // namespace tarvolin
