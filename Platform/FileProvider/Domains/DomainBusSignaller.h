#pragma once
// Enumerator signals as a D-Bus signal on the session bus, which the host of
// the domain listens to: member "SignalEnumerator" of the interface
// "fr.varnell.Tarvolin.FileProvider" on "/fr/varnell/Tarvolin/FileProvider",
// with two text arguments, the domain's identifier and the container's item
// identifier. Any thread.

#include "Platform/DBus/SessionBus.h"
#include "Platform/FileProvider/Domains/DomainSignaller.h"

#include <string_view>

namespace platform::fileprovider {

class DomainBusSignaller final : public DomainSignaller {
public:
    static constexpr std::string_view path = "/fr/varnell/Tarvolin/FileProvider";
    static constexpr std::string_view interface = "fr.varnell.Tarvolin.FileProvider";
    static constexpr std::string_view member = "SignalEnumerator";

    explicit DomainBusSignaller(dbus::SessionBus& bus) : bus_(bus) {}
    void signalEnumerator(const std::string& domainIdentifier, const ItemIdentifier& container) override;

private:
    dbus::SessionBus& bus_;
};

}  // namespace platform::fileprovider
