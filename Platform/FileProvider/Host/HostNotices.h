#pragma once
// What the Drive host tells the user of the saves, as desktop notifications in
// French: the files whose save the service refused, gathered for a moment
// into one notification naming them, why, and where they are kept; and, once
// while the service does not answer, that saves are kept on this computer
// until it does.
//
// Threads: any; its own lock; a thread of its own posts, so no caller waits
// on the notification server.

#include "Platform/FileProvider/Domains/UnsentNotice.h"
#include "Platform/Notifications/UserNotificationCenter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::fileprovider {

class HostNotices {
public:
    // Posts through `center` (none: nothing is shown); refusals are gathered for `gathering`.
    HostNotices(std::shared_ptr<notifications::UserNotificationCenter> center, std::string unsentFolderName,
                std::chrono::milliseconds gathering = std::chrono::seconds(2));
    ~HostNotices();
    HostNotices(const HostNotices&) = delete;
    HostNotices& operator=(const HostNotices&) = delete;

    // A save went to the unsent files folder as `name` for `reason`.
    void refused(const std::string& name, const std::string& reason);
    // A save waits because the service does not answer: told once until answered().
    void waiting();
    void answered();

private:
    void run(std::stop_token stop);

    std::shared_ptr<notifications::UserNotificationCenter> center_;
    std::string folderName_;
    std::chrono::milliseconds gathering_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<UnsentNotice::File> refused_;
    bool waitingTold_ = false;
    bool waitingToTell_ = false;
    std::jthread thread_;  // last: started once everything above exists
};

}  // namespace platform::fileprovider
