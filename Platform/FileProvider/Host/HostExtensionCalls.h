#pragma once
// The host's blocking calls into a replicated extension, each bounded by a
// time-out so that no file-system request waits on a silent service: a call
// that does not answer in time is cancelled (its progress, or its enumerator
// invalidated) and fails with ETIMEDOUT. Errors come back as errno values
// (HostErrno). A late answer after a time-out is dropped, and a file it hands
// over is deleted. The sends of saves, which run in the background, take a
// bound of their own. Any thread; calls block their caller.

#include "Platform/FileProvider/Model/Enumerator.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace platform::fileprovider {

class HostExtensionCalls {
public:
    struct Looked {
        ItemPointer item;
        int error = 0;
    };
    struct Listing {
        ItemList items;
        int error = 0;
    };
    struct Fetched {
        std::filesystem::path contents;
        ItemPointer item;
        int error = 0;
    };
    struct Changed {
        ItemPointer item;
        bool shouldFetchContent = false;
        int error = 0;
        // The extension's own error, or for a call that had no answer in time one of an unreachable server.
        std::optional<ProviderError> failure;
    };
    struct Changes {
        ItemList updated;
        std::vector<ItemIdentifier> deleted;
        SyncAnchor anchor;
        bool moreComing = false;
        int error = 0;
    };

    // A container's listing pulled one page at a time, each page bounded by the time-out.
    class Pages {
    public:
        struct Next {
            ItemList items;
            bool last = false;
            int error = 0;  // ends the listing
        };
        Pages(HostExtensionCalls& calls, const ItemIdentifier& container);
        // A page asked for and never taken: its load is called off.
        ~Pages();
        Pages(const Pages&) = delete;
        Pages& operator=(const Pages&) = delete;
        // Asks for the page after this one before handing it over, so the extension loads it meanwhile.
        Next next();

    private:
        void ask();

        HostExtensionCalls& calls_;
        ItemIdentifier container_;
        std::unique_ptr<Enumerator> enumerator_;
        int error_ = 0;
        Page page_;
        // An extension that hands out a page already listed (the same one, or 1, 2, 1, 2...) would be listed for ever.
        // Kept as text: GCC 12 at -O3 warns, wrongly, on std::less of byte vectors.
        std::set<std::string> seen_;
        std::shared_ptr<EnumerationObserver> asked_;  // the page under way
    };

    HostExtensionCalls(ReplicatedExtension& extension, std::chrono::milliseconds timeout);

    std::chrono::milliseconds timeout() const { return timeout_; }
    // The host is stopping: every call waiting ends now, and every later one
    // at once, as a time-out does (cancelled, ETIMEDOUT).
    void cancelAll();
    bool cancelled() const { return stopping_.stop_requested(); }

    Looked item(const ItemIdentifier& identifier);
    // Every page of the container, each page bounded by the time-out.
    Listing enumerateAll(const ItemIdentifier& container);
    Fetched fetchContents(const ItemIdentifier& identifier, const ItemVersion& version);
    // Starts streaming the contents into `target.partialFile` and returns at once
    // (unbounded: the caller bounds its waits and cancels the progress).
    // The target hears the leading bytes as they arrive and bounds the fetch,
    // `ended` hears the end (0 when the file is whole, else an errno), all on
    // the extension's threads.
    ProgressPointer streamContents(const ItemIdentifier& identifier, const ItemVersion& version,
                                   ReplicatedExtension::ContentsTarget target, std::function<void(int)> ended);
    // Each bounded by `bound`, the calls' time-out when none.
    using Bound = std::optional<std::chrono::milliseconds>;
    Changed createItem(std::shared_ptr<const Item> itemTemplate, std::optional<std::filesystem::path> contents,
                       Bound bound = std::nullopt);
    Changed modifyItem(std::shared_ptr<const Item> item, const ItemVersion& baseVersion, ItemFields fields,
                       std::optional<std::filesystem::path> contents, Bound bound = std::nullopt);
    Changed deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion, Bound bound = std::nullopt);
    // One batch of changes of the enumerator from `anchor`.
    Changes enumerateChanges(Enumerator& enumerator, const SyncAnchor& anchor);
    std::optional<SyncAnchor> currentSyncAnchor(Enumerator& enumerator);

    // Told, on the calling thread, each time the service answered a call (set before the first call).
    std::function<void()> onAnswered;

private:
    void answered() const {
        if (onAnswered) onAnswered();
    }
    ReplicatedExtension& extension_;
    std::chrono::milliseconds timeout_;
    std::stop_source stopping_;
};

}  // namespace platform::fileprovider
