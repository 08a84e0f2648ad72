/*
 * Lets callers leave word under a lock while one thread turns it into desktop notifications.
 * refused() collects files and waiting() raises a flag once per outage; run() sleeps until either
 * is there, takes both under the lock and posts with the lock let go.
 */
#include "Platform/FileProvider/Host/HostNotices.h"

#include "Platform/Encoding/Uuid.h"
#include "Platform/Log/Log.h"

#include <utility>

namespace platform::fileprovider {

HostNotices::HostNotices(std::shared_ptr<notifications::UserNotificationCenter> center, std::string unsentFolderName,
                         std::chrono::milliseconds gathering)
    : center_(std::move(center)),
      folderName_(std::move(unsentFolderName)),
      gathering_(gathering),
      thread_([this](std::stop_token stop) { run(stop); }) {}

HostNotices::~HostNotices() {
    // The join lets run() make its last pass and post what is left while the members it uses still
    // exist.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void HostNotices::refused(const std::string& name, const std::string& reason) {
    std::lock_guard lock(mutex_);
    refused_.push_back({name, reason});
    changed_.notify_all();
}

void HostNotices::waiting() {
    std::lock_guard lock(mutex_);
    if (std::exchange(waitingTold_, true)) return;
    log::logger("drive")->warn("The service does not take saves: they are kept here until it does");
    waitingToTell_ = true;
    changed_.notify_all();
}

void HostNotices::answered() {
    std::lock_guard lock(mutex_);
    // Only lets the next waiting() speak again; a notice already raised but not yet posted still
    // goes out.
    waitingTold_ = false;
}

void HostNotices::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // What is still to tell when the host stops is told before the thread ends.
    for (bool stopping = false; !stopping;) {
        changed_.wait(lock, stop, [&] { return waitingToTell_ || !refused_.empty(); });
        // Read after the wait, so a stop seen here still gets one full pass, without the
        // gathering.
        stopping = stop.stop_requested();
        // Refusals keep coming while the senders go through a batch: one notification once they pause.
        const auto latest = std::chrono::steady_clock::now() + 5 * gathering_;
        // Each new refusal restarts the pause, up to five times `gathering_`: with the default 2
        // seconds, a steady stream is posted after about 10.
        for (auto seen = refused_.size(); !stopping && !refused_.empty(); seen = refused_.size()) {
            changed_.wait_for(lock, stop, gathering_, [&] { return refused_.size() != seen; });
            if (refused_.size() == seen || std::chrono::steady_clock::now() >= latest) break;
        }
        auto files = std::exchange(refused_, {});
        const bool tellWaiting = std::exchange(waitingToTell_, false);
        lock.unlock();
        if (center_ && tellWaiting)
            center_->add({Uuid::random().text(), "Drive injoignable",
                          "Le Drive ne répond pas : vos enregistrements sont gardés sur cet ordinateur et lui seront "
                          "envoyés dès son retour."});
        if (center_ && !files.empty()) center_->add(UnsentNotice::of(files, folderName_));
        lock.lock();
    }
}

}  // namespace platform::fileprovider
