/*
 * Turns the extension's callbacks into blocking calls. A call makes a shared Pending slot, or a
 * Collector holding one for enumerations, hands it to the extension and sleeps until the answer,
 * the time-out or cancelAll(). The callbacks own the slot too, so an answer that comes after the
 * caller gave up still has a place to land. Successful lookups, listing pages and changes run
 * answered() on the calling thread. streamContents() is the exception: it waits for nothing and
 * passes the end on through its callback.
 */
#include "Platform/FileProvider/Host/HostExtensionCalls.h"

#include "Platform/FileProvider/Host/HostErrno.h"
#include "Platform/Log/Log.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace platform::fileprovider {

namespace {

// One answer, set once from any thread, awaited with a deadline. After an
// abandoned wait, `onLate` disposes of what a late answer carries.
template <class T>
class Pending {
public:
    // The first answer wins. A second one, or one after the wait gave up, goes to `onLate`, with
    // the lock released first so that disposal never runs under it.
    void set(T value) {
        std::unique_lock lock(mutex_);
        if (value_ || abandoned_) {
            lock.unlock();
            if (onLate) onLate(value);
            return;
        }
        value_ = std::move(value);
        changed_.notify_all();
    }
    // No answer after `timeout`, or once `cancelled` is requested.
    std::optional<T> wait(std::chrono::milliseconds timeout, std::stop_token cancelled) {
        std::unique_lock lock(mutex_);
        // An answer already in counts even when the time-out or the stop has come too.
        // `abandoned_` is set under the same lock, so an answer is either returned here or handed
        // to set()'s late path, never lost between the two.
        if (!changed_.wait_for(lock, cancelled, timeout, [&] { return value_.has_value(); })) {
            abandoned_ = true;
            return std::nullopt;
        }
        return value_;
    }
    // Set it before the slot is shared: set() reads it without the lock.
    std::function<void(T&)> onLate;

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<T> value_;
    bool abandoned_ = false;
};

int errnoOf(const std::optional<ProviderError>& error) { return error ? HostErrno::from(*error) : 0; }

// Collects one page or one batch of changes from the extension's threads.
class Collector final : public EnumerationObserver, public ChangeObserver {
public:
    // How the enumeration ended. A listing fills `nextPage`, a batch of changes `anchor` and
    // `moreComing`, a failure `error`. A listing with neither `nextPage` nor `error` was on its
    // last page.
    struct Outcome {
        std::optional<Page> nextPage;
        SyncAnchor anchor;
        bool moreComing = false;
        std::optional<ProviderError> error;
    };

    void didEnumerateItems(ItemList items) override { addItems(items); }
    void didUpdateItems(ItemList items) override { addItems(items); }
    void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> identifiers) override {
        std::lock_guard lock(mutex_);
        deleted_.insert(deleted_.end(), identifiers.begin(), identifiers.end());
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override { done.set({nextPage, {}, false, {}}); }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override {
        done.set({std::nullopt, std::move(anchor), moreComing, {}});
    }
    void finishEnumeratingWithError(ProviderError error) override { done.set({{}, {}, false, std::move(error)}); }

    ItemList items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Once the outcome is in: nothing is added any more.
    ItemList takeItems() {
        std::lock_guard lock(mutex_);
        return std::move(items_);
    }
    std::vector<ItemIdentifier> deleted() {
        std::lock_guard lock(mutex_);
        return deleted_;
    }

    Pending<Outcome> done;

private:
    void addItems(const ItemList& items) {
        std::lock_guard lock(mutex_);
        items_.insert(items_.end(), items.begin(), items.end());
    }
    std::mutex mutex_;
    ItemList items_;
    std::vector<ItemIdentifier> deleted_;
};

using ChangeAnswer = std::pair<ItemPointer, std::pair<bool, std::optional<ProviderError>>>;

// The common end of create, modify and delete. A time-out or a stop cancels the progress and
// yields ETIMEDOUT. That does not tell whether the change was made, since an answer that comes
// later is dropped.
HostExtensionCalls::Changed awaitChange(const std::shared_ptr<Pending<ChangeAnswer>>& pending,
                                        const ProgressPointer& progress, std::chrono::milliseconds timeout,
                                        std::stop_token cancelled) {
    auto answer = pending->wait(timeout, std::move(cancelled));
    if (!answer) {
        progress->cancel();
        return {nullptr, false, ETIMEDOUT, ProviderError::fileProvider(FileProviderErrorCode::serverUnreachable)};
    }
    return {answer->first, answer->second.first, errnoOf(answer->second.second), answer->second.second};
}

}  // namespace

HostExtensionCalls::HostExtensionCalls(ReplicatedExtension& extension, std::chrono::milliseconds timeout)
    : extension_(extension), timeout_(timeout) {}

// A stop cannot be taken back: it wakes the waits under way, and a later wait returns at once
// unless its answer is already in.
void HostExtensionCalls::cancelAll() { stopping_.request_stop(); }

HostExtensionCalls::Looked HostExtensionCalls::item(const ItemIdentifier& identifier) {
    using Answer = std::pair<ItemPointer, std::optional<ProviderError>>;
    auto pending = std::make_shared<Pending<Answer>>();
    auto progress = extension_.item(identifier, [pending](ItemPointer item, std::optional<ProviderError> error) {
        pending->set({std::move(item), std::move(error)});
    });
    auto answer = pending->wait(timeout_, stopping_.get_token());
    if (!answer) {
        progress->cancel();
        return {nullptr, ETIMEDOUT};
    }
    if (answer->second) return {nullptr, HostErrno::from(*answer->second)};
    // An answer with neither item nor error is EIO, so `error` 0 means the item is there.
    if (!answer->first) return {nullptr, EIO};
    answered();
    return {answer->first, 0};
}

// `seen_` starts with the first page, so an extension that hands that page out again is caught. It
// is built from `page_`, which must stay declared before it. A ProviderError thrown by
// enumerator() is kept for next() to report.
HostExtensionCalls::Pages::Pages(HostExtensionCalls& calls, const ItemIdentifier& container)
    : calls_(calls),
      container_(container),
      page_(initialPageSortedByName()),
      seen_{std::string(page_.begin(), page_.end())} {
    try {
        enumerator_ = calls_.extension_.enumerator(container);
    } catch (const ProviderError& error) {
        error_ = HostErrno::from(error);
    }
}

HostExtensionCalls::Pages::~Pages() {
    // `asked_` is set only while a page is under way, so this neither touches the missing
    // enumerator of a failed constructor nor invalidates again after a time-out in next().
    if (asked_) enumerator_->invalidate();
}

void HostExtensionCalls::Pages::ask() {
    auto collector = std::make_shared<Collector>();
    asked_ = collector;
    enumerator_->enumerateItems(std::move(collector), page_);
}

// Waits for the page asked for earlier; the first call has to ask for it now. An error is kept,
// and later calls return it at once. Callers stop after `last`: `asked_` is empty then and `page_`
// unchanged, so another call would load the same page again.
HostExtensionCalls::Pages::Next HostExtensionCalls::Pages::next() {
    if (error_) return {{}, false, error_};
    if (!asked_) ask();
    const auto collector = std::static_pointer_cast<Collector>(std::exchange(asked_, nullptr));
    auto outcome = collector->done.wait(calls_.timeout_, calls_.stopping_.get_token());
    if (!outcome) {
        enumerator_->invalidate();
        error_ = ETIMEDOUT;
    } else if (outcome->error) {
        error_ = HostErrno::from(*outcome->error);
    } else if (outcome->nextPage && !seen_.emplace(outcome->nextPage->begin(), outcome->nextPage->end()).second) {
        // If the pages lead from the first to A, to B and back to A, the third call ends here, as
        // A is already in `seen_`. The items that came with B are dropped.
        platform::log::logger("drive")->error("The listing of {} handed out a page already listed",
                                              describedIdentifier(container_));
        error_ = EIO;
    }
    if (error_) return {{}, false, error_};
    calls_.answered();
    auto items = collector->takeItems();
    if (outcome->nextPage) {
        // `page_` moves on first, as ask() reads it. At most one page is loaded ahead of the
        // caller.
        page_ = *outcome->nextPage;
        ask();
    }
    return {std::move(items), !outcome->nextPage, 0};
}

// All or nothing: an error on a later page drops the items already collected. The time-out holds
// for each page, so ten pages may take up to ten time-outs.
HostExtensionCalls::Listing HostExtensionCalls::enumerateAll(const ItemIdentifier& container) {
    Pages pages(*this, container);
    Listing listing;
    for (;;) {
        auto next = pages.next();
        if (next.error) return {{}, next.error};
        if (listing.items.empty()) listing.items = std::move(next.items);
        else listing.items.insert(listing.items.end(), next.items.begin(), next.items.end());
        if (next.last) return listing;
    }
}

HostExtensionCalls::Fetched HostExtensionCalls::fetchContents(const ItemIdentifier& identifier,
                                                              const ItemVersion& version) {
    using Answer = std::tuple<std::optional<std::filesystem::path>, ItemPointer, std::optional<ProviderError>>;
    auto pending = std::make_shared<Pending<Answer>>();
    // Once the wait gave up, nobody else would learn of the file, so it is removed here. A failure
    // to remove it is ignored.
    pending->onLate = [](Answer& late) {
        std::error_code ignored;
        if (std::get<0>(late)) std::filesystem::remove(*std::get<0>(late), ignored);
    };
    auto progress = extension_.fetchContents(
        identifier, version,
        [pending](std::optional<std::filesystem::path> contents, ItemPointer item, std::optional<ProviderError> error) {
            pending->set({std::move(contents), std::move(item), std::move(error)});
        });
    auto answer = pending->wait(timeout_, stopping_.get_token());
    if (!answer) {
        progress->cancel();
        return {{}, nullptr, ETIMEDOUT};
    }
    auto& [contents, item, error] = *answer;
    if (error) return {{}, nullptr, HostErrno::from(*error)};
    if (!contents) return {{}, nullptr, EIO};
    return {*contents, item, 0};
}

// There is no wait here, so neither the time-out nor cancelAll() ends a stream; the caller does
// that through the returned progress.
ProgressPointer HostExtensionCalls::streamContents(const ItemIdentifier& identifier, const ItemVersion& version,
                                                   ReplicatedExtension::ContentsTarget target,
                                                   std::function<void(int)> ended) {
    return extension_.streamContents(identifier, version, std::move(target),
                                     [ended = std::move(ended)](std::optional<std::filesystem::path> contents,
                                                                ItemPointer, std::optional<ProviderError> error) {
                                         // An error wins over contents, and an end with neither is
                                         // EIO, so 0 is reported only when a file was delivered.
                                         ended(error ? HostErrno::from(*error) : contents ? 0 : EIO);
                                     });
}

HostExtensionCalls::Changed HostExtensionCalls::createItem(std::shared_ptr<const Item> itemTemplate,
                                                           std::optional<std::filesystem::path> contents, Bound bound) {
    auto pending = std::make_shared<Pending<ChangeAnswer>>();
    auto progress = extension_.createItem(
        std::move(itemTemplate), ItemFields{}, std::move(contents),
        [pending](ItemPointer item, ItemFields, bool shouldFetch, std::optional<ProviderError> error) {
            pending->set({std::move(item), {shouldFetch, std::move(error)}});
        });
    // A given `bound` replaces the time-out, whether longer or shorter; cancelAll() still ends the
    // wait early.
    auto changed = awaitChange(pending, progress, bound.value_or(timeout_), stopping_.get_token());
    if (!changed.error) answered();
    return changed;
}

HostExtensionCalls::Changed HostExtensionCalls::modifyItem(std::shared_ptr<const Item> item,
                                                           const ItemVersion& baseVersion, ItemFields fields,
                                                           std::optional<std::filesystem::path> contents,
                                                           Bound bound) {
    auto pending = std::make_shared<Pending<ChangeAnswer>>();
    auto progress = extension_.modifyItem(
        std::move(item), baseVersion, fields, std::move(contents),
        [pending](ItemPointer changed, ItemFields, bool shouldFetch, std::optional<ProviderError> error) {
            pending->set({std::move(changed), {shouldFetch, std::move(error)}});
        });
    auto changed = awaitChange(pending, progress, bound.value_or(timeout_), stopping_.get_token());
    if (!changed.error) answered();
    return changed;
}

HostExtensionCalls::Changed HostExtensionCalls::deleteItem(const ItemIdentifier& identifier,
                                                           const ItemVersion& baseVersion, Bound bound) {
    auto pending = std::make_shared<Pending<ChangeAnswer>>();
    auto progress = extension_.deleteItem(identifier, baseVersion, [pending](std::optional<ProviderError> error) {
        // A deletion brings back no item, so `item` is null on success as well.
        pending->set({nullptr, {false, std::move(error)}});
    });
    auto changed = awaitChange(pending, progress, bound.value_or(timeout_), stopping_.get_token());
    if (!changed.error) answered();
    return changed;
}

// A time-out or a stop invalidates the caller's enumerator. The lists and the anchor are filled
// only after success, so a failed batch hands over nothing that had arrived, and the caller still
// has its old anchor to ask from.
HostExtensionCalls::Changes HostExtensionCalls::enumerateChanges(Enumerator& enumerator, const SyncAnchor& anchor) {
    auto collector = std::make_shared<Collector>();
    enumerator.enumerateChanges(collector, anchor);
    auto outcome = collector->done.wait(timeout_, stopping_.get_token());
    Changes changes;
    if (!outcome) {
        enumerator.invalidate();
        changes.error = ETIMEDOUT;
        return changes;
    }
    if (outcome->error) {
        changes.error = HostErrno::from(*outcome->error);
        return changes;
    }
    answered();
    changes.updated = collector->items();
    changes.deleted = collector->deleted();
    changes.anchor = outcome->anchor;
    changes.moreComing = outcome->moreComing;
    return changes;
}

// No errno comes back: an empty result stands for a time-out and for a stop alike, and the
// enumerator is not invalidated.
std::optional<SyncAnchor> HostExtensionCalls::currentSyncAnchor(Enumerator& enumerator) {
    auto pending = std::make_shared<Pending<SyncAnchor>>();
    enumerator.currentSyncAnchor([pending](SyncAnchor anchor) { pending->set(std::move(anchor)); });
    return pending->wait(timeout_, stopping_.get_token());
}

}  // namespace platform::fileprovider
