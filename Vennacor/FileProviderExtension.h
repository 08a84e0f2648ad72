#pragma once
// The Drive extension as the system sees it: item lookup from the cache,
// enumerators, content fetch, and creating, modifying and deleting items on the
// service. Each operation answers at once with a progress object and works on
// its own worker thread; its result reaches the host only through the
// completion, exactly once. Cancelling the progress object stops the work at
// its next stop test. Destruction waits for operations still running.
//
// Threads: any thread may call it; completions run on worker threads, or on
// the calling thread before it returns where no work is needed.

#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Model/Manager.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"
#include "Vennacor/DriveItem.h"
#include "Vennacor/WorkerTasks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vennacor {

class DriveAPI;
class DriveCache;

class FileProviderExtension final : public platform::fileprovider::ReplicatedExtension {
public:
    struct Dependencies {
        std::string domainIdentifier = std::string(contract::driveDomainIdentifier);
        std::shared_ptr<DriveAPI> api;
        std::shared_ptr<DriveCache> cache;
        // Absent, or answering none: no temporary folder of the domain and no signals.
        platform::fileprovider::ManagerLookup managerLookup;
    };

    using Operation = std::function<void(platform::fileprovider::Progress& progress, std::stop_token stop)>;
    using ErrorHandler = std::function<void(platform::fileprovider::ProviderError error)>;

    explicit FileProviderExtension(Dependencies dependencies);
    ~FileProviderExtension() override;

    // The Drive id an identifier names: 0 for the root container, else the
    // whole text read as a signed 64-bit decimal number; none otherwise.
    static std::optional<std::int64_t> driveID(std::string_view identifier);
    // "base (conflit Linux).ext": only the last extension moves behind the suffix.
    static std::string conflictName(std::string_view name);
    // The first of conflictName(name), then "base (conflit Linux 2).ext", 3, ...
    // that none of `takenNames` holds.
    static std::string freeConflictName(std::string_view name, const std::vector<std::string>& takenNames);
    // The error the host receives for any exception of an operation.
    static platform::fileprovider::ProviderError bridge(std::exception_ptr error);

    // The cached item; throws DriveError notFound when the cache has none. Never asks the service.
    DriveItem cachedItem(std::int64_t id);
    // Starts the operation on a worker thread; its failure goes to `onError`
    // as a host error; cancelling `progress` requests stop.
    platform::fileprovider::ProgressPointer runWithProgress(platform::fileprovider::ProgressPointer progress,
                                                            Operation operation, ErrorHandler onError);

    // ReplicatedExtension
    void invalidate() override {}
    platform::fileprovider::ProgressPointer item(const platform::fileprovider::ItemIdentifier& identifier,
                                                 ItemCompletion completion) override;
    std::unique_ptr<platform::fileprovider::Enumerator> enumerator(
        const platform::fileprovider::ItemIdentifier& container) override;
    platform::fileprovider::ProgressPointer fetchContents(const platform::fileprovider::ItemIdentifier& identifier,
                                                          std::optional<platform::fileprovider::ItemVersion> version,
                                                          FetchCompletion completion) override;
    platform::fileprovider::ProgressPointer streamContents(const platform::fileprovider::ItemIdentifier& identifier,
                                                           std::optional<platform::fileprovider::ItemVersion> version,
                                                           ContentsTarget target, FetchCompletion completion) override;
    platform::fileprovider::ProgressPointer createItem(std::shared_ptr<const platform::fileprovider::Item> itemTemplate,
                                                       platform::fileprovider::ItemFields fields,
                                                       std::optional<std::filesystem::path> contents,
                                                       ChangeCompletion completion) override;
    platform::fileprovider::ProgressPointer modifyItem(std::shared_ptr<const platform::fileprovider::Item> item,
                                                       platform::fileprovider::ItemVersion baseVersion,
                                                       platform::fileprovider::ItemFields changedFields,
                                                       std::optional<std::filesystem::path> contents,
                                                       ChangeCompletion completion) override;
    platform::fileprovider::ProgressPointer deleteItem(const platform::fileprovider::ItemIdentifier& identifier,
                                                       platform::fileprovider::ItemVersion baseVersion,
                                                       DeleteCompletion completion) override;
    // From the account's Drive usage; none when the service tells no limit or cannot be asked.
    platform::fileprovider::ProgressPointer spaceUsage(SpaceCompletion completion) override;

private:
    // Where a fetch puts the bytes of `url` (`size` of them); returns the file.
    using DownloadTo = std::function<std::filesystem::path(const std::string& url, std::uint64_t size,
                                                           platform::fileprovider::Progress&, std::stop_token)>;
    // The two fetches: look the item up, ask for its address, then download.
    platform::fileprovider::ProgressPointer download(const platform::fileprovider::ItemIdentifier& identifier,
                                                     FetchCompletion completion, DownloadTo downloadTo);
    std::shared_ptr<platform::fileprovider::Manager> manager() const;
    std::filesystem::path downloadDirectory() const;
    void signalWorkingSet() const;
    struct ParentListing {
        std::optional<DriveItem> serviceCopy;   // the item as the service still has it, or the file in its place
        std::vector<std::string> names;         // of the live items of the pages read
        std::optional<std::int64_t> nextAfter;  // where the listing stopped, when more pages follow
    };
    // Reads the parent's listing until the item shows up (else all of it), applying every page to the cache.
    ParentListing findServiceCopy(const DriveItem& current, std::stop_token stop);
    // Adds the names of a listing from `after` (none: the first page) to its end,
    // applying every page to the cache.
    void readNames(std::int64_t parent, std::optional<std::int64_t> after, std::vector<std::string>& names,
                   std::stop_token stop);
    void modify(std::int64_t id, std::string newName, platform::fileprovider::ItemIdentifier newParent,
                platform::fileprovider::ItemVersion baseVersion, platform::fileprovider::ItemFields changedFields,
                std::optional<std::filesystem::path> contents, platform::fileprovider::Progress& progress,
                std::stop_token stop, const ChangeCompletion& completion);

    Dependencies dependencies_;
    WorkerTasks workers_;  // last: destroyed (waited for) first
};

}  // namespace vennacor
