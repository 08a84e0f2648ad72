#pragma once
// Opens addresses with xdg-open, started without a shell and not waited for.
// Any thread.

#include "Platform/Desktop/AddressOpener.h"

namespace platform {

class XdgAddressOpener final : public AddressOpener {
public:
    // Refuses empty addresses and ones that xdg-open would read as an option.
    bool open(std::string_view address) override;
};

}  // namespace platform
