#pragma once
// The two versions of an item: its contents and its metadata, as opaque bytes
// chosen by the extension. Plain value.

#include "Platform/FileProvider/Model/Data.h"

namespace platform::fileprovider {

struct ItemVersion {
    Data contentVersion;
    Data metadataVersion;
    bool operator==(const ItemVersion&) const = default;
};

}  // namespace platform::fileprovider
