#pragma once
// The interface through which a host (the test host, the FUSE mount) drives a
// replicated extension. Every call returns at once; results reach the host
// only through the completion, called exactly once from a worker thread
// (or before the call returns, where an answer needs no work). Any thread.

#include "Platform/FileProvider/Model/Enumerator.h"
#include "Platform/FileProvider/Model/Item.h"
#include "Platform/FileProvider/Model/ItemFields.h"
#include "Platform/FileProvider/Model/ItemVersion.h"
#include "Platform/FileProvider/Model/Progress.h"
#include "Platform/FileProvider/Model/ProviderError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace platform::fileprovider {

class ReplicatedExtension {
public:
    using ItemCompletion = std::function<void(ItemPointer item, std::optional<ProviderError> error)>;
    // The file handed over belongs to the host from then on.
    using FetchCompletion = std::function<void(std::optional<std::filesystem::path> contents, ItemPointer item,
                                               std::optional<ProviderError> error)>;
    using ChangeCompletion = std::function<void(ItemPointer item, ItemFields remainingFields, bool shouldFetchContent,
                                                std::optional<ProviderError> error)>;
    using DeleteCompletion = std::function<void(std::optional<ProviderError> error)>;
    // The room of the domain's storage, in bytes.
    struct SpaceUsage {
        std::uint64_t used = 0;
        std::uint64_t limit = 0;
        bool operator==(const SpaceUsage&) const = default;
    };
    using SpaceCompletion = std::function<void(std::optional<SpaceUsage> usage)>;

    virtual ~ReplicatedExtension() = default;

    virtual void invalidate() = 0;

    virtual ProgressPointer item(const ItemIdentifier& identifier, ItemCompletion completion) = 0;

    // Throws ProviderError when the container has no enumerator.
    virtual std::unique_ptr<Enumerator> enumerator(const ItemIdentifier& container) = 0;

    virtual ProgressPointer fetchContents(const ItemIdentifier& identifier, std::optional<ItemVersion> version,
                                          FetchCompletion completion) = 0;

    // Where a streamed fetch writes, and whom it tells as the bytes land.
    struct ContentsTarget {
        // The host's file: the bytes already there may be resumed, and the
        // extension may keep what proves them beside it, under this name with a suffix.
        std::filesystem::path partialFile;
        // How many leading bytes of the file now hold the item's contents; it
        // goes down only when the stored object changed and the fetch started over.
        std::function<void(std::uint64_t leadingBytes)> landed;
        // How far the fetch may go: asked before it takes in bytes up to `end`
        // past the last bound given, it may block until the host wants them, and
        // gives the new bound (at least `end`); none: the fetch stops there, as
        // cancelled, and keeps its bytes. Absent: no bound.
        std::function<std::optional<std::uint64_t>(std::uint64_t end)> bound;
    };

    // fetchContents into `target.partialFile`, telling `target.landed` as the bytes
    // arrive and keeping within `target.bound`; the completion hands back that path
    // once the file is whole. A cancelled or failed fetch leaves the file for a
    // later resume. By default the whole fetch, then its file moved there.
    virtual ProgressPointer streamContents(const ItemIdentifier& identifier, std::optional<ItemVersion> version,
                                           ContentsTarget target, FetchCompletion completion);

    virtual ProgressPointer createItem(std::shared_ptr<const Item> itemTemplate, ItemFields fields,
                                       std::optional<std::filesystem::path> contents, ChangeCompletion completion) = 0;

    virtual ProgressPointer modifyItem(std::shared_ptr<const Item> item, ItemVersion baseVersion,
                                       ItemFields changedFields, std::optional<std::filesystem::path> contents,
                                       ChangeCompletion completion) = 0;

    virtual ProgressPointer deleteItem(const ItemIdentifier& identifier, ItemVersion baseVersion,
                                       DeleteCompletion completion) = 0;

    // The domain's used and total bytes, where the extension can tell them
    // (none when it cannot, or failed to learn them). By default: none, at once.
    virtual ProgressPointer spaceUsage(SpaceCompletion completion);
};

}  // namespace platform::fileprovider
