#pragma once
// An enumerator of one container, with the observers it reports to, its page
// tokens and its sync anchors. Every call returns at once; the observers are
// called later from the enumerator's own worker threads.

#include "Platform/FileProvider/Model/Data.h"
#include "Platform/FileProvider/Model/Item.h"
#include "Platform/FileProvider/Model/ProviderError.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::fileprovider {

// Page tokens: the two initial pages, or bytes handed out by the enumerator.
using Page = Data;
// Where a change enumeration stands; opaque bytes of the enumerator.
using SyncAnchor = Data;

// The first page, in the order the host prefers.
Page initialPageSortedByName();
Page initialPageSortedByDate();

// Receives one page: items, then either the next page (none: the last one) or an error.
class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerateItems(ItemList items) = 0;
    virtual void finishEnumeratingUpToPage(std::optional<Page> nextPage) = 0;
    virtual void finishEnumeratingWithError(ProviderError error) = 0;
};

// Receives one batch of changes, then either the new anchor or an error.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didUpdateItems(ItemList items) = 0;
    virtual void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> identifiers) = 0;
    virtual void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(ProviderError error) = 0;
};

class Enumerator {
public:
    virtual ~Enumerator() = default;
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) = 0;
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) = 0;
    virtual void currentSyncAnchor(std::function<void(SyncAnchor)> completion) = 0;
    virtual void invalidate() = 0;
};

}  // namespace platform::fileprovider
