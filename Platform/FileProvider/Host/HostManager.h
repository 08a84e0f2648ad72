#pragma once
// The domain manager an extension reaches from inside a host: its temporary
// folder is the content store's incoming folder (same volume, so a download is
// adopted by a rename), and a signal of the working set wakes the host's
// working-set loop. Its own lock: any thread.

#include "Platform/FileProvider/Model/Manager.h"

#include <functional>
#include <mutex>

namespace platform::fileprovider {

class HostManager final : public Manager {
public:
    explicit HostManager(std::filesystem::path temporaryFolder) : temporaryFolder_(std::move(temporaryFolder)) {}

    // What a working-set signal does; none until the host's loop runs.
    void setWorkingSetSignal(std::function<void()> onSignal);

    std::filesystem::path temporaryDirectory() override;
    void signalEnumerator(const ItemIdentifier& container,
                          std::function<void(std::optional<ProviderError>)> completion) override;

private:
    std::filesystem::path temporaryFolder_;
    std::mutex mutex_;
    std::function<void()> onSignal_;
};

}  // namespace platform::fileprovider
