#pragma once
// What an extension asks of the system for its own domain: a temporary folder
// on the same volume for downloads, and a signal that makes the host ask a
// container's enumerator for changes. Implemented by the host; any thread.

#include "Platform/FileProvider/Model/ItemIdentifier.h"
#include "Platform/FileProvider/Model/ProviderError.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::fileprovider {

class Manager {
public:
    virtual ~Manager() = default;

    // A private folder (0700) for files the extension hands over; throws on failure.
    virtual std::filesystem::path temporaryDirectory() = 0;

    // Asks the host to enumerate the container's changes soon. The completion
    // runs once, on any thread, with the error when the signal was not taken.
    virtual void signalEnumerator(const ItemIdentifier& container,
                                  std::function<void(std::optional<ProviderError>)> completion) = 0;
};

// The manager of a domain, by its identifier; null when the domain has none.
using ManagerLookup = std::function<std::shared_ptr<Manager>(std::string_view domainIdentifier)>;

}  // namespace platform::fileprovider
