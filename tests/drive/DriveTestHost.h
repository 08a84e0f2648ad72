#pragma once

// Plays the system's part for one replicated extension, in process: pulls an
// enumeration page by page to its end, follows the working set from anchor to
// anchor, looks items up, fetches contents, creates, modifies and deletes, and
// waits for each answer (with a deadline) so tests read in order. It is also the
// domain's manager: a private temporary folder, and a record of the enumerator
// signals the extension sends.
//
// Threads: the blocking calls belong to one test thread; the recorders they wait
// on are filled from the extension's worker threads under their own locks.

#include "Platform/FileProvider/Model/Manager.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drivetests {

namespace fp = platform::fileprovider;

// What one observer heard, in order ("items", "page", "update", "delete", "anchor", "error").
struct ObserverLog {
    std::vector<std::string> calls;
    fp::ItemList items;  // didEnumerateItems / didUpdateItems, in order
    std::vector<fp::ItemIdentifier> deleted;
    std::optional<fp::Page> nextPage;
    std::optional<fp::SyncAnchor> anchor;
    bool moreComing = false;
    std::optional<fp::ProviderError> error;
};

struct Enumeration {
    fp::ItemList items;
    std::vector<fp::Page> pagesRequested;  // the first one included
    std::optional<fp::ProviderError> error;
};

struct WorkingSetRun {
    std::vector<ObserverLog> batches;  // one per change enumeration asked
    fp::ItemList updated;
    std::vector<fp::ItemIdentifier> deleted;
    fp::SyncAnchor anchor;  // where the run ended
    std::optional<fp::ProviderError> error;
};

struct ItemAnswer {
    fp::ItemPointer item;
    std::optional<fp::ProviderError> error;
    fp::ProgressPointer progress;
    bool answeredBeforeReturn = false;
};

struct FetchAnswer {
    std::optional<std::filesystem::path> contents;
    fp::ItemPointer item;
    std::optional<fp::ProviderError> error;
    fp::ProgressPointer progress;
};

struct ChangeAnswer {
    fp::ItemPointer item;
    fp::ItemFields remainingFields;
    bool shouldFetchContent = false;
    std::optional<fp::ProviderError> error;
    fp::ProgressPointer progress;
};

class DriveTestHost {
public:
    static constexpr std::chrono::seconds answerDeadline{30};

    // `temporaryFolder` becomes the domain's temporary directory (made 0700).
    explicit DriveTestHost(std::filesystem::path temporaryFolder);
    ~DriveTestHost();

    // The lookup to build the extension with; it answers this host's manager for any domain.
    fp::ManagerLookup managerLookup();
    // The extension to drive; it must outlive the calls made on it.
    void attach(fp::ReplicatedExtension& extension) { extension_ = &extension; }

    // One page of an enumerator: waits for its finish or error.
    ObserverLog enumeratePage(fp::Enumerator& enumerator, const fp::Page& page);
    // Every page of a container, from the first one, as the system pulls them.
    Enumeration enumerateAll(const fp::ItemIdentifier& container);
    ObserverLog enumerateChanges(fp::Enumerator& enumerator, const fp::SyncAnchor& anchor);
    fp::SyncAnchor currentSyncAnchor(fp::Enumerator& enumerator);
    // Asks the working set for changes from `anchor` while more are coming.
    WorkingSetRun followWorkingSet(const fp::SyncAnchor& anchor);
    // The same from the anchor the last run ended at (the current anchor the first time).
    WorkingSetRun followWorkingSet();

    ItemAnswer item(const fp::ItemIdentifier& identifier);
    FetchAnswer fetchContents(const fp::ItemIdentifier& identifier);
    ChangeAnswer createItem(std::shared_ptr<const fp::Item> itemTemplate,
                            std::optional<std::filesystem::path> contents = std::nullopt);
    ChangeAnswer modifyItem(std::shared_ptr<const fp::Item> item, fp::ItemVersion baseVersion, fp::ItemFields fields,
                            std::optional<std::filesystem::path> contents = std::nullopt);
    std::optional<fp::ProviderError> deleteItem(const fp::ItemIdentifier& identifier);

    // Containers signalled by the extension, in order.
    std::vector<fp::ItemIdentifier> signals() const;
    const std::filesystem::path& temporaryFolder() const { return temporaryFolder_; }

private:
    class Manager;
    class Observer;

    fp::ReplicatedExtension& extension();

    std::filesystem::path temporaryFolder_;
    std::shared_ptr<Manager> manager_;
    fp::ReplicatedExtension* extension_ = nullptr;
    std::optional<fp::SyncAnchor> workingSetAnchor_;
};

}  // namespace drivetests
