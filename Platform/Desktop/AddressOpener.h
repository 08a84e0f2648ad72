#pragma once
// Opens an address in the user's default application (the browser for web
// addresses). The caller checks the address before it hands it over.
// Implementations: any thread.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

class AddressOpener {
public:
    // Hears that an address handed over did not open after all (no application took it), with why; called at most
    // once, on any thread, possibly long after open() returned.
    using Failed = std::function<void(std::string reason)>;

    virtual ~AddressOpener() = default;
    // False when the address could not be handed over; `failed` is then never called.
    virtual bool open(std::string_view address, Failed failed) = 0;
    // The same, for a caller that does not follow the opening.
    bool open(std::string_view address) { return open(address, {}); }
};

}  // namespace platform
