#pragma once
// The domain manager's host for the application, which does not contain the
// extension: add starts the extension's program (`vennacor --domain ID
// --mountpoint ROOT --data FOLDER`) and returns once the root is served;
// remove asks it to stop (SIGTERM, and SIGCONT should it be stopped), waits
// for it, kills it after the deadline and takes away what it leaves at the
// root (unless another server has taken the root over meanwhile). A program of an earlier run still serving the root is not ended here:
// the new program mounts over it and ends it itself, so the root stays served
// (MountPointClaim). The programs it starts end when this process ends
// (ProgramLauncher).
// Its own lock guards the programs; any thread. start() and stop() block; a
// stop ends a program still being started, so the start waiting for it ends.

#include "Platform/FileProvider/Domains/DomainHost.h"
#include "Platform/FileProvider/Supervisor/ProgramLauncher.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace platform::fileprovider {

class FuseProcessHost final : public DomainHost {
public:
    // The folder of the mount points' server locks, where it learns who serves
    // a root; found each time a lock is looked at (finding it may throw, as the
    // making of a runtime folder may).
    using LocksFolder = std::function<std::filesystem::path()>;

    FuseProcessHost(std::filesystem::path program, LocksFolder mountLocksFolder,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30));
    ~FuseProcessHost() override;  // stops every program still running

    // Throws DomainError when the program cannot start or does not mount in time.
    void start(const Domain& domain, const std::filesystem::path& userVisibleRoot,
               const std::filesystem::path& dataFolder) override;
    void stop(const std::string& identifier) override;
    // Kills the program at once (SIGKILL) and takes away what it leaves at the root.
    void abandon(const std::string& identifier) override;

    // The program serving the domain now; 0 when none was started.
    pid_t process(const std::string& identifier);

    // True when something is mounted at `path`, a dead mount included: what a stop detaches.
    static bool isMountPoint(const std::filesystem::path& path);

private:
    struct Running {
        pid_t process = 0;
        std::filesystem::path root;
    };
    // Takes the domain's program out of the table; nullopt when none runs.
    std::optional<Running> takeOut(const std::string& identifier);
    void end(const Running& running);
    // Until a mount laid since `earlier` (the device of the mount there before the start) serves the root.
    void waitServed(const Running& running, std::optional<dev_t> earlier);

    std::filesystem::path program_;
    LocksFolder mountLocksFolder_;
    std::chrono::milliseconds deadline_;
    std::mutex startMutex_;  // one start at a time
    std::mutex mutex_;       // guards running_; never held across a wait
    std::map<std::string, Running> running_;
    ProgramLauncher launcher_;  // last: its thread ends before the rest goes
};

}  // namespace platform::fileprovider
