#pragma once
// The enumerator of the trash, which this Drive never fills: no items, no
// changes, the anchor "empty". Answers at once on the caller's thread.

#include "Platform/FileProvider/Model/Enumerator.h"

namespace vennacor {

class EmptyEnumerator final : public platform::fileprovider::Enumerator {
public:
    void enumerateItems(std::shared_ptr<platform::fileprovider::EnumerationObserver> observer,
                        platform::fileprovider::Page page) override;
    void enumerateChanges(std::shared_ptr<platform::fileprovider::ChangeObserver> observer,
                          platform::fileprovider::SyncAnchor anchor) override;
    void currentSyncAnchor(std::function<void(platform::fileprovider::SyncAnchor)> completion) override;
    void invalidate() override {}
};

}  // namespace vennacor
