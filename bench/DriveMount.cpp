/*
 * Lays out a mount's files under one folder, then gives the FUSE host a factory that builds the
 * API client, the cache and the extension once the host passes in its manager lookup.
 */
#include "bench/DriveMount.h"

#include "Contract/TarvolinContract.h"
#include "Platform/Settings/Settings.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"

namespace bench {

namespace fp = platform::fileprovider;
namespace fs = std::filesystem;

namespace {

// Gives the same key at every load; the optional is never empty, even for an empty key.
class StaticKey final : public vennacor::APIKeySource {
public:
    explicit StaticKey(std::string key) : key_(std::move(key)) {}
    std::optional<std::string> loadAPIKey() override { return key_; }

private:
    std::string key_;
};

}  // namespace

std::unique_ptr<fp::FuseFileSystem> mountDrive(const std::string& root, const std::string& apiKey,
                                               std::shared_ptr<platform::http::CurlHttpClient> session,
                                               const fs::path& folder, std::chrono::milliseconds serviceTimeout) {
    fp::FuseFileSystem::Options options;
    options.mountpoint = folder / "mount";
    options.dataFolder = folder / "data";
    options.serviceTimeout = serviceTimeout;
    options.mountType = contract::driveMountType;
    options.mountLocksFolder = folder / "locks";
    // Makes `folder` too if absent, and accepts an existing mount point, so a folder can be
    // mounted again.
    fs::create_directories(options.mountpoint);
    // Captured by value, as the host may run the factory after this call returns; the copied
    // `session` pointer still shares one client between mounts.
    return std::make_unique<fp::FuseFileSystem>(options, [root, apiKey, session, folder](fp::ManagerLookup lookup) {
        auto api = std::make_shared<vennacor::DriveAPI>(vennacor::DriveAPI::Dependencies{
            root, session, session, std::make_shared<StaticKey>(apiKey), nullptr, nullptr});
        auto cache = std::make_shared<vennacor::DriveCache>(
            folder / "support", std::make_shared<platform::Settings>(folder / "settings.json"));
        return std::make_shared<vennacor::FileProviderExtension>(
            vennacor::FileProviderExtension::Dependencies{"drive", api, cache, std::move(lookup)});
    });
}

}  // namespace bench
