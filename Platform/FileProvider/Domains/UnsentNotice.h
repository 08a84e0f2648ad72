#pragma once
// The desktop notification that tells the user which files did not reach the
// Drive, why, and where they are kept now (the unsent files folder beside the
// mount point): one notification for a batch, files grouped by reason.
// Plain functions: any thread.

#include "Platform/Notifications/UserNotificationCenter.h"

#include <string>
#include <vector>

namespace platform::fileprovider {

struct UnsentNotice {
    struct File {
        std::string name;
        std::string reason;  // French, e.g. "Espace du Drive plein"
    };
    // Names shown per reason; the others are counted.
    static constexpr std::size_t namesShown = 5;

    // For `files` (at least one), kept in the folder named `folderName`.
    static notifications::NotificationRequest of(const std::vector<File>& files, const std::string& folderName);
};

}  // namespace platform::fileprovider
