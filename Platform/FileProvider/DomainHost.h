#pragma once
// The seam to whatever serves a registered domain (the FUSE host of the
// extension): started when the domain is added, stopped before its local data
// is removed. Called by DomainManager under its lock, from any thread.

#include "Platform/FileProvider/Domain.h"

#include <filesystem>
#include <string>

namespace platform::fileprovider {

class DomainHost {
public:
    virtual ~DomainHost() = default;
    // Starts serving the domain at its user-visible root, keeping its local data in `dataFolder`.
    virtual void start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
                       const std::filesystem::path& dataFolder) = 0;
    // Stops serving it; returns once nothing is mounted at its root any more.
    virtual void stop(const std::string& identifier) = 0;
};

// The default until a host exists: nothing is served.
class NoDomainHost final : public DomainHost {
public:
    void start(const Domain&, const std::filesystem::path&, const std::filesystem::path&) override {}
    void stop(const std::string&) override {}
};

}  // namespace platform::fileprovider
