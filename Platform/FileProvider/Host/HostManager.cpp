#include "Platform/FileProvider/Host/HostManager.h"

#include "Platform/Files/Files.h"

namespace platform::fileprovider {

void HostManager::setWorkingSetSignal(std::function<void()> onSignal) {
    std::lock_guard lock(mutex_);
    onSignal_ = std::move(onSignal);
}

std::filesystem::path HostManager::temporaryDirectory() {
    files::ensurePrivateDirectory(temporaryFolder_);
    return temporaryFolder_;
}

void HostManager::signalEnumerator(const ItemIdentifier& container,
                                   std::function<void(std::optional<ProviderError>)> completion) {
    std::function<void()> onSignal;
    {
        std::lock_guard lock(mutex_);
        onSignal = onSignal_;
    }
    // Only the working set is followed by the host; other containers are listed on access.
    if (container == workingSetContainerItemIdentifier && onSignal) onSignal();
    if (completion) completion(std::nullopt);
}

}  // namespace platform::fileprovider
