#pragma once
// Opens addresses with xdg-open, started without a shell and not waited for.
// Its output and the opened application's go nowhere (not to the terminal);
// a non-zero exit of xdg-open is reported to the caller instead.
// Any thread; the failure is reported on a thread of the opener's own.

#include "Platform/Desktop/AddressOpener.h"

namespace platform {

class XdgAddressOpener final : public AddressOpener {
public:
    using AddressOpener::open;
    // Refuses empty addresses and ones that xdg-open would read as an option.
    bool open(std::string_view address, Failed failed) override;

    // Why xdg-open ended with this wait status, in words; empty for a success.
    static std::string failureOf(int waitStatus);
};

}  // namespace platform
