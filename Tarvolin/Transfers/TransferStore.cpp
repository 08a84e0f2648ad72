#include "Tarvolin/Transfers/TransferStore.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace tarvolin {

// Posted work runs only while the store lives; the lock makes the store's
// destruction wait for posted work that is running.
struct TransferStore::PostedWork {
    std::mutex mutex;
    bool open = true;
};

TransferStore::TransferStore(TransferService& service, APIClient& api, platform::MainQueue& mainQueue,
                             platform::Clock& clock, platform::pasteboard::Pasteboard& pasteboard,
                             platform::notifications::UserNotificationCenter& notifications)
    : service_(service),
      api_(api),
      mainQueue_(mainQueue),
      clock_(clock),
      pasteboard_(pasteboard),
      notifications_(notifications),
      postedWork_(std::make_shared<PostedWork>()) {}

TransferStore::~TransferStore() {
    {
        std::lock_guard lock(postedWork_->mutex);
        postedWork_->open = false;
    }
    stop_.request_stop();
    tasks_.stopAll();
    // The engine's runs report here: none may outlive the store.
    service_.stopAll();
}

Uuid TransferStore::start(const TransferDraft& draft) {
    ActiveUpload row;
    row.id = Uuid::random();
    for (const auto& entry : draft.files) row.fileNames.push_back(entry.name);
    row.state = {TransferUploadState::Creating{}};
    row.startedAt = row.lastSampleAt = clock_.now();
    row.sentByEmail = draft.mode == TransferMode::email && !draft.recipients.empty();
    // The row exists before the engine can report, so a transfer never gets two rows.
    activeUploads.mutate([&](auto& rows) { rows.push_back(row); });
    service_.startInBackground(row.id, draft, *this);
    return row.id;
}

void TransferStore::resumePendingIfNeeded() {
    if (didResumePending) return;
    didResumePending = true;
    for (const auto& id : service_.persistedIds()) service_.resumeInBackground(id, *this);
}

bool TransferStore::hop(const std::function<void()>& work, std::stop_token caller) {
    // The caller's task may be joined by a main-queue owner that stops it: its
    // stop ends the wait as the store's own does.
    std::stop_source either;
    std::stop_callback onCaller(caller, [&] { either.request_stop(); });
    std::stop_callback onStore(stop_.get_token(), [&] { either.request_stop(); });
    return mainQueue_.runSync(work, either.get_token());
}

void TransferStore::postWhileAlive(std::function<void()> work) {
    mainQueue_.post([posted = postedWork_, work = std::move(work)] {
        std::lock_guard lock(posted->mutex);
        if (posted->open) work();
    });
}

void TransferStore::refreshRecent(std::stop_token stop) {
    std::uint64_t account = 0;
    if (!hop(
            [&] {
                isLoadingRecent = true;
                account = account_;
            },
            stop))
        return;
    std::optional<std::vector<TransferSummary>> answer;
    try {
        answer = api_.listTransfers(1, stop);
        if (answer->size() > recentTransfersLimit) answer->resize(recentTransfersLimit);
    } catch (const std::exception&) {
        // Kept quiet: the previous list stays.
    }
    // Posted: the loading flag always comes down, and no one waits for it.
    postWhileAlive([this, account, answer = std::move(answer)]() mutable {
        if (account != account_) return;  // the account it was asked for has signed out
        if (answer) recentTransfers.mutate([&](auto& list) { list = std::move(*answer); });
        isLoadingRecent = false;
    });
}

void TransferStore::loadContactsIfNeeded(std::stop_token stop) {
    bool present = false;
    std::uint64_t account = 0;
    if (!hop(
            [&] {
                present = contacts.get().has_value();
                account = account_;
            },
            stop) ||
        present)
        return;
    std::optional<ContactsResponse> answer;
    try {
        answer = api_.contacts(stop);
    } catch (const std::exception&) {
        // Left absent, so the next call asks again.
    }
    postWhileAlive([this, account, answer = std::move(answer)]() mutable {
        if (account != account_) return;
        contacts.mutate([&](auto& value) { value = std::move(answer); });
    });
}

void TransferStore::forgetAccount() {
    ++account_;
    for (const auto& row : activeUploads.get()) forgotten_.insert(row.id);
    for (const auto& id : service_.persistedIds()) forgotten_.insert(id);
    activeUploads = std::vector<ActiveUpload>{};
    recentTransfers.mutate([](auto& list) { list.clear(); });
    contacts.mutate([](auto& value) { value.reset(); });
    isLoadingRecent = false;
    copyLinkOnCompletion = std::set<Uuid>{};
}

platform::Subscription TransferStore::forgetAtSignOut(platform::Observed<AuthService::State>& state) {
    // Whatever the store holds at the sign-in that follows a sign-out was made while nobody was signed in (a
    // transfer sent then fails for want of a key): it is no more the new account's than the old one's.
    return state.subscribe([this](const AuthService::State& value) {
        if (value.is<AuthService::State::SignedOut>()) {
            forgetAccount();
            signedOutSinceSignIn_ = true;
        } else if (value.is<AuthService::State::SignedIn>() && std::exchange(signedOutSinceSignIn_, false)) {
            forgetAccount();
        }
    });
}

std::optional<double> TransferStore::overallProgress() const {
    double sum = 0;
    std::size_t count = 0;
    for (const auto& row : activeUploads.get()) {
        if (row.state.is<TransferUploadState::Creating>()) {
            count += 1;
        } else if (auto* uploading = row.state.as<TransferUploadState::Uploading>()) {
            if (uploading->totalBytes >= 1)
                sum += std::min(static_cast<double>(uploading->sentBytes) / static_cast<double>(uploading->totalBytes),
                                1.0);
            count += 1;
        } else if (row.state.is<TransferUploadState::Finalizing>()) {
            sum += 1;
            count += 1;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
}

void TransferStore::update(const Uuid& id, const TransferUploadState& state) {
    // A chunk's progress is posted, so the upload never waits on the main
    // queue; the queue runs posts and hops in order, so reports stay in order.
    // The speed is sampled at the time of the report, not of its application.
    auto now = clock_.now();
    if (state.is<TransferUploadState::Uploading>()) {
        postWhileAlive([this, id, state, now] { apply(id, state, now); });
        return;
    }
    mainQueue_.runSync([&] { apply(id, state, now); }, stop_.get_token());
}

void TransferStore::apply(const Uuid& id, const TransferUploadState& state, platform::Clock::WallTime now) {
    if (forgotten_.contains(id)) return;  // a transfer of an account that has signed out
    const auto& rows = activeUploads.get();
    auto existing = std::find_if(rows.begin(), rows.end(), [&](const ActiveUpload& row) { return row.id == id; });
    std::optional<std::size_t> position;
    ActiveUpload row;
    if (existing != rows.end()) {
        position = static_cast<std::size_t>(existing - rows.begin());
        row = *existing;
    } else {
        row.id = id;
        row.state = state;
        row.startedAt = row.lastSampleAt = now;
    }

    bool copyLink = false;
    if (auto* uploading = state.as<TransferUploadState::Uploading>()) {
        sampleSpeed(row, uploading->sentBytes, now);
        row.state = state;
    } else if (auto* completed = state.as<TransferUploadState::Completed>()) {
        row.state = state;
        row.resultURL = completed->url;
        copyLink = copyLinkOnCompletion.get().contains(id) && !row.sentByEmail;
        copyLinkOnCompletion.mutate([&](auto& ids) { ids.erase(id); });
    } else {
        row.state = state;
    }

    activeUploads.mutate([&](auto& list) {
        if (position) list[*position] = row;
        else list.push_back(row);
    });
    if (auto* completed = state.as<TransferUploadState::Completed>()) {
        if (copyLink) copyToPasteboardAndNotify(completed->url);
        tasks_.spawn([this](std::stop_token stop) { refreshRecent(stop); });
    }
}

void TransferStore::sampleSpeed(ActiveUpload& row, std::int64_t sentBytes, platform::Clock::WallTime now) const {
    double elapsed = std::chrono::duration<double>(now - row.lastSampleAt).count();
    if (!(elapsed > sampleIntervalSeconds)) return;  // the next report measures from the same point
    double instant = (static_cast<double>(sentBytes) - static_cast<double>(row.lastSampleBytes)) / elapsed;
    if (!(instant >= 0) || !std::isfinite(instant)) instant = 0;
    row.bytesPerSecond =
        row.bytesPerSecond == 0 ? instant : newSpeedWeight * instant + previousSpeedWeight * row.bytesPerSecond;
    row.lastSampleAt = now;
    row.lastSampleBytes = sentBytes;
}

void TransferStore::copyToPasteboardAndNotify(const std::string& url) {
    pasteboard_.clearContents();
    pasteboard_.setString(url);
    notifications_.add({Uuid::random().text(), "Lien copié", url});
}

}  // namespace tarvolin
