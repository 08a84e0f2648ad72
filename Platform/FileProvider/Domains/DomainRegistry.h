#pragma once
// The registry of the application's File Provider domains as it lies on disk,
// and the layout of what is served for them, which both programs read: the
// application registers and removes domains (DomainManager), the Drive program
// finds the root and the data of the domain it serves. Layout under its root
// folder ($XDG_DATA_HOME/Tarvolin/FileProvider by default):
//   domains.json                 the registered domains
//   Data/<identifier>/           the domain's local data
//   Data/<identifier>/Host/      the serving host's own folder (its caches, kept writes and lock)
//   Mounts/<display name>/       the user-visible root, where the host mounts the domain
// Mounts are kept apart from local data so that removing the data can never
// walk into a mounted domain.
// No lock: each call reads or writes the files alone, the registry's file
// replaced whole; whoever reads, changes and saves it serialises that itself.

#include "Platform/FileProvider/Domains/Domain.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::fileprovider {

class DomainRegistry {
public:
    explicit DomainRegistry(std::filesystem::path root);

    // The serving host's own folder inside a domain's data folder.
    static std::filesystem::path hostDataFolder(const std::filesystem::path& domainDataFolder);
    // Identifiers and display names become folder names. Throws DomainError when the domain is malformed.
    static void requireValid(const Domain& domain);

    const std::filesystem::path& root() const { return root_; }

    // Every registered domain; none before the first is saved. Throws
    // DomainError when the registry is unreadable.
    std::vector<Domain> domains() const;
    // Replaces the registered domains. Throws DomainError.
    void save(const std::vector<Domain>& domains) const;

    std::filesystem::path mountFolder(const Domain& domain) const;
    std::filesystem::path dataFolder(const std::string& identifier) const;
    // The folder the user sees for a registered domain; nullopt otherwise
    // (also when the registry is unreadable).
    std::optional<std::filesystem::path> userVisibleRoot(const std::string& identifier) const;

private:
    std::filesystem::path root_;
};

}  // namespace platform::fileprovider
