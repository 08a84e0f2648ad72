#pragma once
// The seam to whatever serves a registered domain (the FUSE host of the
// extension): started when the domain is added, stopped before its local data
// is removed. Called by DomainManager under its lock, from any thread.

#include "Platform/FileProvider/Domains/Domain.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::fileprovider {

class DomainHost {
public:
    // What a host that starts a domain again of its own accord tells after
    // each such start: the domain's identifier, and nullopt when it serves it
    // again, else why it does not. Called on the host's own thread.
    using RestartObserver =
        std::function<void(const std::string& identifier, const std::optional<std::string>& failure)>;

    virtual ~DomainHost() = default;
    // Starts serving the domain at its user-visible root, keeping its local data
    // in `dataFolder`. Throws DomainError when it does not serve it.
    virtual void start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                       const std::filesystem::path& dataFolder) = 0;
    // Stops serving it; returns once nothing is mounted at its root any more.
    virtual void stop(const std::string& identifier) = 0;
    // Its server does not answer: ends it without waiting for it to stop
    // itself (it cannot), and takes away what it leaves at the root.
    virtual void abandon(const std::string& identifier) { stop(identifier); }
    // One observer at a time; an empty one ends the observation, after any call in progress.
    virtual void setRestartObserver(RestartObserver observer) { (void)observer; }
};

// Serves nothing: for a program or a test with no Drive to serve.
class NoDomainHost final : public DomainHost {
public:
    void start(const Domain&, const std::filesystem::path&, const std::filesystem::path&) override {}
    void stop(const std::string&) override {}
};

}  // namespace platform::fileprovider
