#pragma once
// A File Provider domain as the application registers it: a stable
// identifier (the contract with the extension) and the name the user sees.
// A plain value.

#include <string>

namespace platform::fileprovider {

struct Domain {
    std::string identifier;   // e.g. "drive"
    std::string displayName;  // e.g. "orvessa"; also the name of its user-visible root
    bool operator==(const Domain&) const = default;
};

}  // namespace platform::fileprovider
