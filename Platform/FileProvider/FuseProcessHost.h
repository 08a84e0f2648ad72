#pragma once
// The domain manager's host for the application, which does not contain the
// extension: add starts the extension's program (`vennacor --domain ID
// --mountpoint ROOT --data FOLDER`) and returns once the root is mounted;
// remove asks it to stop (SIGTERM), waits for it and makes sure nothing stays
// mounted at the root. Its own lock: any thread; start() and stop() block.

#include "Platform/FileProvider/DomainHost.h"

#include <chrono>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace platform::fileprovider {

class FuseProcessHost final : public DomainHost {
public:
    explicit FuseProcessHost(std::filesystem::path program,
                             std::chrono::milliseconds deadline = std::chrono::seconds(30));
    ~FuseProcessHost() override;  // stops every program still running

    // Throws DomainError when the program cannot start or does not mount in time.
    void start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
               const std::filesystem::path& dataFolder) override;
    void stop(const std::string& identifier) override;

    // True when another file system is mounted at `path`.
    static bool isMountPoint(const std::filesystem::path& path);

private:
    struct Running {
        pid_t process = 0;
        std::filesystem::path root;
    };
    void end(const Running& running);

    std::filesystem::path program_;
    std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    std::map<std::string, Running> running_;
};

}  // namespace platform::fileprovider
