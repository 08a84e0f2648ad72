#pragma once
// Lists one Drive folder for the system, one page of the service's listing per
// request, keeping the item cache and the folder's child list in step. Every
// item is reported inside the enumerated folder. Reports no changes: its anchor
// is always "folder".
//
// Threads: calls return at once. One worker thread per enumerator, started by
// the first request, answers the requests in order and reports to their
// observers from there. Once a page is reported, the worker asks the service
// for the page after it at once, so the host's next request finds it fetched
// already or under way; that page serves only the request right after it.
// invalidate() cancels every load asked for before it (the requests not yet
// answered get the cancellation's error) and a fetch ahead under way.
// Destruction answers the requests already made and cancels a fetch ahead.

#include "Platform/FileProvider/Model/Enumerator.h"
#include "Vennacor/DriveListResponse.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace vennacor {

class DriveAPI;
class DriveCache;

class FolderEnumerator final : public platform::fileprovider::Enumerator {
public:
    FolderEnumerator(std::int64_t folderID, std::shared_ptr<DriveAPI> api, std::shared_ptr<DriveCache> cache);
    ~FolderEnumerator() override;

    std::int64_t folderID() const { return folderID_; }

    // The `after` a page token asks for: none for the initial pages and for any
    // token that is not the decimal text of a number.
    static std::optional<std::int64_t> afterFromPage(const platform::fileprovider::Page& page);

    void enumerateItems(std::shared_ptr<platform::fileprovider::EnumerationObserver> observer,
                        platform::fileprovider::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fileprovider::ChangeObserver> observer,
                          platform::fileprovider::SyncAnchor anchor) override;
    void currentSyncAnchor(std::function<void(platform::fileprovider::SyncAnchor)> completion) override;
    void invalidate() override;

private:
    struct Request {
        std::optional<std::int64_t> after;
        std::shared_ptr<platform::fileprovider::EnumerationObserver> observer;
        std::stop_token stop;  // of the loads asked for before the next invalidate()
    };
    // The page after the last one reported, fetched before it was asked for.
    struct Ahead {
        std::int64_t after = 0;
        DriveListResponse page;
    };

    // On the worker.
    void run(std::stop_token ending);
    // Answers one request; returns the continuation after the page it reported, if any.
    std::optional<std::int64_t> loadPage(const Request& request);
    void fetchAhead(std::int64_t after, std::stop_token loads, std::stop_token ending);

    const std::int64_t folderID_;
    std::shared_ptr<DriveAPI> api_;
    std::shared_ptr<DriveCache> cache_;
    std::mutex mutex_;  // guards the requests and the stop source
    std::condition_variable_any requested_;
    std::deque<Request> requests_;
    std::stop_source loads_;      // stopped and replaced by invalidate()
    std::optional<Ahead> ahead_;  // the worker's own
    std::jthread worker_;         // started by the first request
};

}  // namespace vennacor
