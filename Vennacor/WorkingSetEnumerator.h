#pragma once
// Tells the system what changed in the Drive: first from the service's change
// feed since the anchor's cursor, then, once the feed is drained, by listing
// the root and up to 40 other known folders again and comparing them with the
// cache. Its anchor is "cursor|counter", the counter rising by one per run
// whose folder refresh found something. Lists no items of its own.
//
// Threads: calls return at once; each run works on its own worker thread and
// reports to its observer from there. Only the latest run is kept: a new
// request replaces it without cancelling it, invalidate() cancels it.
// Destruction waits for running work.

#include "Platform/FileProvider/Model/Enumerator.h"
#include "Vennacor/DriveItem.h"
#include "Vennacor/WorkerTasks.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vennacor {

class DriveAPI;
class DriveCache;

class WorkingSetEnumerator final : public platform::fileprovider::Enumerator {
public:
    // Folders refreshed per run besides the root.
    static constexpr std::size_t maximumRefreshedFolders = 40;

    struct Anchor {
        std::string cursor;
        std::int64_t counter = 0;
        bool operator==(const Anchor&) const = default;
    };

    struct FolderRefresh {
        std::vector<DriveItem> changedItems;   // new or changed, in the service's order
        std::vector<std::int64_t> deletedIDs;  // gone from the folder
        bool operator==(const FolderRefresh&) const = default;
    };

    WorkingSetEnumerator(std::shared_ptr<DriveAPI> api, std::shared_ptr<DriveCache> cache);

    static Anchor parseAnchor(const platform::fileprovider::SyncAnchor& anchor);
    static platform::fileprovider::SyncAnchor makeAnchor(const std::string& cursor, std::int64_t counter);

    // Lists the whole folder and compares it with the cache, which it then updates.
    // Throws the listing's errors before anything is written.
    FolderRefresh refreshFolder(std::int64_t folderID, std::stop_token stop = {});

    void enumerateItems(std::shared_ptr<platform::fileprovider::EnumerationObserver> observer,
                        platform::fileprovider::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fileprovider::ChangeObserver> observer,
                          platform::fileprovider::SyncAnchor anchor) override;
    void currentSyncAnchor(std::function<void(platform::fileprovider::SyncAnchor)> completion) override;
    void invalidate() override;

private:
    void enumerateChangesRun(const Anchor& anchor, platform::fileprovider::ChangeObserver& observer,
                             std::stop_token stop);
    // True when some folder reported something.
    bool refreshKnownFolders(platform::fileprovider::ChangeObserver& observer, std::stop_token stop);

    std::shared_ptr<DriveAPI> api_;
    std::shared_ptr<DriveCache> cache_;
    std::mutex mutex_;
    std::optional<std::stop_source> task_;  // the latest change enumeration
    WorkerTasks workers_;                   // last: destroyed (waited for) first
};

}  // namespace vennacor
