#pragma once
// The Drive's root folder as the system sees it: fixed answers. Immutable: any thread.

#include "Platform/FileProvider/Model/Item.h"

namespace vennacor {

class FileProviderRootItem final : public platform::fileprovider::Item {
public:
    platform::fileprovider::ItemIdentifier itemIdentifier() const override;
    platform::fileprovider::ItemIdentifier parentItemIdentifier() const override;
    std::string filename() const override;  // the domain's display name
    std::optional<platform::fileprovider::ContentType> contentType() const override;
    platform::fileprovider::ItemCapabilities capabilities() const override;  // 3: read and write only
    platform::fileprovider::ItemVersion itemVersion() const override;        // both "root"
};

}  // namespace vennacor
