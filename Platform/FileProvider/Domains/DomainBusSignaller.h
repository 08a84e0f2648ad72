#pragma once
// Enumerator signals as a D-Bus signal on the session bus, which the host of
// the domain listens to: member "SignalEnumerator" of the interface and object
// path it is given (the host listens on the same), with two text arguments,
// the domain's identifier and the container's item identifier. Any thread.

#include "Platform/DBus/SessionBus.h"
#include "Platform/FileProvider/Domains/DomainSignaller.h"

#include <string>
#include <string_view>
#include <utility>

namespace platform::fileprovider {

class DomainBusSignaller final : public DomainSignaller {
public:
    static constexpr std::string_view member = "SignalEnumerator";

    DomainBusSignaller(dbus::SessionBus& bus, std::string path, std::string interface)
        : bus_(bus), path_(std::move(path)), interface_(std::move(interface)) {}
    void signalEnumerator(const std::string& domainIdentifier, const ItemIdentifier& container) override;

private:
    dbus::SessionBus& bus_;
    const std::string path_;
    const std::string interface_;
};

}  // namespace platform::fileprovider
