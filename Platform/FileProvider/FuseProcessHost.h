#pragma once
// The domain manager's host for the application, which does not contain the
// extension: add starts the extension's program (`vennacor --domain ID
// --mountpoint ROOT --data FOLDER`) and returns once the root is mounted;
// remove asks it to stop (SIGTERM), waits for it and makes sure nothing stays
// mounted at the root. Before each start it clears what an earlier server left
// at the root: it ends the process still serving the domain's data (a program
// of an earlier run) and detaches a dead mount, so one server serves a root.
// The programs it starts end when this process ends (ProgramLauncher).
// Its own lock: any thread; start() and stop() block.

#include "Platform/FileProvider/DomainHost.h"
#include "Platform/FileProvider/ProgramLauncher.h"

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

    // The program serving the domain now; 0 when none was started.
    pid_t process(const std::string& identifier);

    // True when something is mounted at `path`, a dead mount included: what a stop detaches.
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
    ProgramLauncher launcher_;  // last: its thread ends before the rest goes
};

}  // namespace platform::fileprovider
