#pragma once
// Tells the host of a domain to ask a container's enumerator for changes.
// Any thread.

#include "Platform/FileProvider/Model/ItemIdentifier.h"

#include <string>

namespace platform::fileprovider {

class DomainSignaller {
public:
    virtual ~DomainSignaller() = default;
    // Throws DomainError when the signal could not be sent.
    virtual void signalEnumerator(const std::string& domainIdentifier, const ItemIdentifier& container) = 0;
};

}  // namespace platform::fileprovider
