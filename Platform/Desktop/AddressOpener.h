#pragma once
// Opens an address in the user's default application (the browser for web
// addresses). The caller checks the address before it hands it over.
// Implementations: any thread.

#include <string_view>

namespace platform {

class AddressOpener {
public:
    virtual ~AddressOpener() = default;
    // False when the address could not be handed over.
    virtual bool open(std::string_view address) = 0;
};

}  // namespace platform
