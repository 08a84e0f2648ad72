#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "Platform/FileProvider/Host/FuseFileSystem.h"

#include "Platform/FileProvider/Host/FuseInvalidator.h"
#include "Platform/FileProvider/Host/FuseOperations.h"
#include "Platform/FileProvider/Host/HostModel.h"
#include "Platform/FileProvider/Host/MountPointClaim.h"
#include "Platform/Log/Log.h"

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <fuse_lowlevel.h>
#include <memory>
#include <mutex>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);

// The kernel's own way to end a connection that open files keep alive: its
// control file under fusectl, named by the minor number of the mount's device.
bool abortConnection(dev_t device) {
    std::ofstream abort("/sys/fs/fuse/connections/" + std::to_string(minor(device)) + "/abort");
    abort << "1" << std::flush;
    return static_cast<bool>(abort);
}

// Where fusectl is not mounted: a signal takes the loop's thread out of its
// wait, libfuse sees the session exited and cancels its workers, and closing
// the device afterwards ends the connection.
int wakeSignal() { return SIGRTMIN; }

void installWakeHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(wakeSignal(), &action, nullptr);
    });
}

struct fuse_session* newSession(const FuseFileSystem::Options& options, HostModel* model) {
    const auto& ops = fuseOperations();
    const std::string program = FuseFileSystem::subtype(options.mountType);
    const std::string fsname = "fsname=" + (options.fileSystemName.empty() ? program : options.fileSystemName);
    const std::string subtype = "subtype=" + program;
    const char* arguments[] = {program.c_str(), "-o", fsname.c_str(), "-o", subtype.c_str()};
    struct fuse_args args = FUSE_ARGS_INIT(5, const_cast<char**>(arguments));
    auto* session = fuse_session_new(&args, &ops, sizeof ops, model);
    fuse_opt_free_args(&args);
    return session;
}

// Ends the session without the unmount by path libfuse would make: the path
// may hold the next server's mount by now. The device is swapped for a pipe
// with no reader, which libfuse takes for a connection already ended; the
// device's last descriptor going ends the connection.
void endSession(struct fuse_session* session) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fuse_session_destroy(session);
    ::close(ends[0]);
    ::dup3(ends[1], fuse_session_fd(session), O_CLOEXEC);
    ::close(ends[1]);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
}

}  // namespace

struct FuseFileSystem::State {
    Options options;
    MountPointClaim claim;
    // The session points at it from before the mount; it is made once the data folder is this server's.
    union {
        HostModel model;
    };
    bool modelMade = false;

    struct fuse_session* session = nullptr;
    struct fuse_loop_config* loopConfig = nullptr;
    std::thread loop;
    std::mutex loopMutex;
    std::condition_variable loopEnded;
    bool loopDone = false;
    std::unique_ptr<FuseInvalidator> invalidator;

    explicit State(Options opts)
        : options(std::move(opts)),
          claim(options.mountpoint, options.dataFolder, options.mountLocksFolder, options.mountType,
                options.probeDeadline) {}
    ~State() {
        if (modelMade) std::destroy_at(&model);
    }

    void makeModel(const ExtensionFactory& makeExtension);
    void serve();
    bool waitForLoop(std::chrono::milliseconds limit) {
        std::unique_lock lock(loopMutex);
        return loopEnded.wait_for(lock, limit, [&] { return loopDone; });
    }
    // The loop has ended, or no file is open any more, or `limit` has passed: whether the first two.
    bool waitForFiles(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (model.openFiles() > 0 && std::chrono::steady_clock::now() < end)
            if (waitForLoop(pollInterval)) return true;
        return model.openFiles() == 0;
    }
};

void FuseFileSystem::State::makeModel(const ExtensionFactory& makeExtension) {
    std::construct_at(&model, options.dataFolder, options.mountpoint,
                      HostModel::Settings{options.notifications, options.saveTiming, options.contents});
    modelMade = true;
    auto& m = model;
    m.manager = std::make_shared<HostManager>(m.store.incomingFolder());
    m.extension =
        makeExtension([manager = m.manager](std::string_view) -> std::shared_ptr<Manager> { return manager; });
    m.calls = std::make_unique<HostExtensionCalls>(*m.extension, options.serviceTimeout);
    auto root = m.calls->item(ItemIdentifier(rootContainerItemIdentifier));
    if (!root.item) throw FuseMountError("the extension gave no root item");
    m.tree = std::make_unique<HostTree>(root.item);
    invalidator = std::make_unique<FuseInvalidator>(session);
    m.tree->setStaleSink([&invalidator = *invalidator](auto stale) { invalidator.post(std::move(stale)); });
}

void FuseFileSystem::State::serve() {
    auto& m = model;
    loopConfig = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loopConfig, 16);
    installWakeHandler();
    loop = std::thread([this] {
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal());
        pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
        fuse_session_loop_mt(session, loopConfig);
        std::lock_guard lock(loopMutex);
        loopDone = true;
        loopEnded.notify_all();
    });
    m.dropKernelCache = [session = session](HostTree::Inode inode) {
        fuse_lowlevel_notify_inval_inode(session, inode, 0, 0);
    };
    m.workingSet = std::make_unique<HostWorkingSet>(
        *m.extension, *m.calls, options.dataFolder / "working-set-anchor", options.workingSetInterval,
        [this](const auto& changes, std::uint64_t askedAt) {
            model.applyChanges(changes, askedAt);
            invalidator->waitSent();
        },
        [&m] { return m.tree->stamp(); });
    m.manager->setWorkingSetSignal([&m] { m.workingSet->signal(); });
    m.startSaves();
}

FuseFileSystem::FuseFileSystem(Options options, const ExtensionFactory& makeExtension)
    : state_(std::make_unique<State>(std::move(options))) {
    auto& s = *state_;
    s.session = newSession(s.options, &s.model);
    if (!s.session) throw FuseMountError("the FUSE session could not be created");
    try {
        // Over a live server first, so the path stays served while it is ended.
        const bool handedOver = s.claim.mountOverServer(s.session);
        s.claim.takeLocks(stopBound);
        s.makeModel(makeExtension);
        if (!handedOver && !s.claim.mount(s.session))
            throw FuseMountError("mounting " + s.options.mountpoint.string() + " failed");
    } catch (...) {
        s.invalidator.reset();
        s.claim.release();
        endSession(s.session);
        throw;
    }
    s.serve();
}

FuseFileSystem::~FuseFileSystem() {
    auto& s = *state_;
    auto& m = s.model;
    auto log = platform::log::logger("drive");
    const auto mountpoint = s.options.mountpoint.string();
    m.manager->setWorkingSetSignal(nullptr);
    m.stopping();            // every file being written saved now, before any wait
    m.downloads.stopAll();  // reads waiting for bytes fail now; the bytes stay for a resume
    // A notice under way waits for the request holding its folder, which only the loop still running answers.
    if (!s.invalidator->stop(noticeGracePeriod)) {
        m.calls->cancelAll();
        if (!s.invalidator->stop(noticeGracePeriod))
            log->error("A notice to the kernel for {} has not ended after the calls were cancelled", mountpoint);
    }
    // Served meanwhile, so a server mounting over this one is answered; taken away unless covered.
    s.claim.release();
    if (!s.waitForFiles(stopGracePeriod))
        log->warn("Files of {} are still open {} s after the stop began: its connection is ended", mountpoint,
                  stopGracePeriod.count());
    if (!s.waitForLoop(std::chrono::milliseconds(0))) {
        if (const auto device = s.claim.device()) abortConnection(*device);
        fuse_session_exit(s.session);
        m.calls->cancelAll();
        pthread_kill(s.loop.native_handle(), wakeSignal());
        if (!s.waitForLoop(abortDeadline)) log->error("The FUSE loop of {} has not ended after the abort", mountpoint);
    }
    // Nothing more goes to the extension: the working set and the senders end at once.
    m.calls->cancelAll();
    m.saves.stop();
    m.workingSet.reset();
    s.loop.join();
    m.endOrphanedHandles();
    m.endListings();
    endSession(s.session);
    fuse_loop_cfg_destroy(s.loopConfig);
    m.tree.reset();
    m.calls.reset();
    m.extension.reset();
}


std::string FuseFileSystem::subtype(const std::string& mountType) { return mountType.substr(mountType.find('.') + 1); }

const fs::path& FuseFileSystem::mountpoint() const { return state_->options.mountpoint; }

void FuseFileSystem::signalWorkingSet() {
    if (state_->model.workingSet) state_->model.workingSet->signal();
}

std::uint64_t FuseFileSystem::completedWorkingSetRuns() const {
    return state_->model.workingSet ? state_->model.workingSet->completedRuns() : 0;
}

std::size_t FuseFileSystem::nodeCount() const { return state_->model.tree->nodeCount(); }

}  // namespace platform::fileprovider
