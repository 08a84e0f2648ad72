// Mounts an extension as a FUSE file system and takes it down again. The constructor builds the
// model, asks the extension for its root, creates the session, mounts it and starts the loop
// thread, then the working set and the hand-over thread, which use that running model. The
// destructor goes the other way in bounded steps: it stops notices while the loop can still
// answer, detaches the mount, waits for the loop, and aborts the connection if open files keep it
// going. Session, calls and extension are freed only once the threads using them have ended.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "Platform/FileProvider/FuseFileSystem.h"

#include "Platform/FileProvider/FuseInvalidator.h"
#include "Platform/FileProvider/FuseOperations.h"
#include "Platform/FileProvider/HostModel.h"
#include "Platform/FileProvider/MountPoint.h"
#include "Platform/FileProvider/ServerLock.h"
#include "Platform/Log/Log.h"

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <fuse_lowlevel.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace platform::fileprovider {

namespace fs = std::filesystem;

namespace {

// The kernel's own way to end a connection that open files keep alive: its
// control file under fusectl, named by the minor number of the mount's device.
bool abortConnection(dev_t device) {
    // A mount on device 0:52 is ended through "connections/52/abort".
    std::ofstream abort("/sys/fs/fuse/connections/" + std::to_string(minor(device)) + "/abort");
    // Flushed here so that a refused write shows in the stream's state before it is tested. A file
    // that could not be opened gives false as well.
    abort << "1" << std::flush;
    return static_cast<bool>(abort);
}

// Where fusectl is not mounted: a signal takes the loop's thread out of its
// wait, libfuse sees the session exited and cancels its workers, and closing
// the device afterwards ends the connection.
int wakeSignal() { return SIGRTMIN; }

// The handler does nothing but has to exist: by default this signal ends the process, and an
// ignored one would not interrupt a wait. Without SA_RESTART, the interrupted call returns with
// EINTR.
void installWakeHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(wakeSignal(), &action, nullptr);
    });
}

}  // namespace

// What the constructor, the loop thread and the destructor share. Members are built in the order
// declared, so the options are in place before the lock and the model read the data folder from
// them.
struct FuseFileSystem::State {
    Options options;
    ServerLock serverLock;  // before the model, which reads the data folder
    HostModel model;
    std::optional<dev_t> device;  // the mount's, which names its connection

    struct fuse_session* session = nullptr;
    struct fuse_loop_config* loopConfig = nullptr;
    std::thread loop;
    std::mutex loopMutex;
    std::condition_variable loopEnded;
    bool loopDone = false;
    std::jthread handOver;
    std::unique_ptr<FuseInvalidator> invalidator;

    explicit State(Options opts)
        : options(std::move(opts)),
          serverLock(ServerLock::fileIn(options.dataFolder), stopBound),
          model(options.dataFolder) {}

    // True once the loop has returned, at once if it already had; false when the limit passes
    // first. The flag is set under the same mutex, so its end cannot be missed.
    bool waitForLoop(std::chrono::seconds limit) {
        std::unique_lock lock(loopMutex);
        return loopEnded.wait_for(lock, limit, [&] { return loopDone; });
    }
};

FuseFileSystem::FuseFileSystem(Options options, const ExtensionFactory& makeExtension)
    : state_(std::make_unique<State>(std::move(options))) {
    auto& s = *state_;
    auto& m = s.model;
    m.manager = std::make_shared<HostManager>(m.store.incomingFolder());
    // The extension gets the same manager whatever name it asks for. The lambda holds its own
    // shared pointer, so the manager lives as long as the lambda does.
    m.extension =
        makeExtension([manager = m.manager](std::string_view) -> std::shared_ptr<Manager> { return manager; });
    m.calls = std::make_unique<HostExtensionCalls>(*m.extension, s.options.serviceTimeout);
    auto root = m.calls->item(ItemIdentifier(rootContainerItemIdentifier));
    // Checked before anything is mounted, so a failure here leaves no session to undo.
    if (!root.item) throw FuseMountError("the extension gave no root item");
    m.tree = std::make_unique<HostTree>(root.item);

    const auto& ops = fuseOperations();
    const std::string fsname = "fsname=" + s.options.fileSystemName;
    // Keeps what follows the first dot of the mount type. Without a dot, npos + 1 is 0 and the
    // whole text is used.
    const std::string subtype = "subtype=" + std::string(mountType.substr(mountType.find('.') + 1));
    const char* arguments[] = {"vennacor", "-o", fsname.c_str(), "-o", subtype.c_str()};
    struct fuse_args args = FUSE_ARGS_INIT(5, const_cast<char**>(arguments));
    s.session = fuse_session_new(&args, &ops, sizeof ops, &m);
    fuse_opt_free_args(&args);
    if (!s.session) throw FuseMountError("the FUSE session could not be created");
    s.invalidator = std::make_unique<FuseInvalidator>(s.session);
    m.tree->setStaleSink([&invalidator = *s.invalidator](auto stale) { invalidator.post(std::move(stale)); });
    // Comes before the mount, so what is cleared is an earlier mount and not this one.
    mountpoint::clear(s.options.mountpoint, mountType);
    if (fuse_session_mount(s.session, s.options.mountpoint.c_str()) != 0) {
        // The invalidator was given the session, so it goes before the session is destroyed.
        s.invalidator.reset();
        fuse_session_destroy(s.session);
        s.session = nullptr;
        throw FuseMountError("mounting " + s.options.mountpoint.string() + " failed");
    }
    s.loopConfig = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(s.loopConfig, 16);
    installWakeHandler();
    s.loop = std::thread([&s] {
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal());
        // A thread inherits its creator's signal mask. Were the wake signal blocked there, the
        // destructor's pthread_kill would stay pending and interrupt nothing.
        pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
        fuse_session_loop_mt(s.session, s.loopConfig);
        std::lock_guard lock(s.loopMutex);
        s.loopDone = true;
        s.loopEnded.notify_all();
    });
    m.dropKernelCache = [session = s.session](HostTree::Inode inode) {
        fuse_lowlevel_notify_inval_inode(session, inode, 0, 0);
    };
    m.workingSet = std::make_unique<HostWorkingSet>(*m.extension, *m.calls, s.options.dataFolder / "working-set-anchor",
                                                    s.options.workingSetInterval,
                                                    [&m, &s](const auto& changes) {
                                                        m.applyChanges(changes);
                                                        s.invalidator->waitSent();
                                                    });
    m.manager->setWorkingSetSignal([&m] { m.workingSet->signal(); });
    // Asked only now because the stat may go through the new mount, where the loop has to answer
    // it. If it fails, the device stays unknown and the destructor does without the abort.
    if (struct stat mounted{}; ::stat(s.options.mountpoint.c_str(), &mounted) == 0) s.device = mounted.st_dev;
    s.handOver = std::jthread([&m] { m.unsent.handOver(*m.calls); });
}

FuseFileSystem::~FuseFileSystem() {
    auto& s = *state_;
    auto log = platform::log::logger("drive");
    const auto mountpoint = s.options.mountpoint.string();
    // The signal set by the constructor reaches into the working set, which is destroyed further
    // down.
    s.model.manager->setWorkingSetSignal(nullptr);
    s.model.stopping();
    s.model.downloads.stopAll();  // reads waiting for bytes fail now; the bytes stay for a resume
    // A notice under way waits for the request holding its folder, which only the loop still running answers.
    if (!s.invalidator->stop(noticeGracePeriod)) {
        // A request may itself be waiting on the extension. Cancelling the calls lets it finish
        // and give up its folder, so the notice gets a second period to end.
        s.model.calls->cancelAll();
        if (!s.invalidator->stop(noticeGracePeriod))
            log->error("A notice to the kernel for {} has not ended after the calls were cancelled", mountpoint);
    }
    // Only marks the session as exited; a loop waiting on the device notices when that wait
    // returns, which the detach is there to bring about.
    fuse_session_exit(s.session);
    // Unmounted without the session's help, so its threads see the device close.
    mountpoint::detach(s.options.mountpoint);
    if (!s.waitForLoop(stopGracePeriod)) {
        const bool aborted = s.device && abortConnection(*s.device);
        log->warn("Files of {} are still open {} s after the unmount: its connection is {}", mountpoint,
                  stopGracePeriod.count(), aborted ? "aborted" : "closed");
        s.model.calls->cancelAll();
        // The thread has not been joined yet, so its handle is still valid even if the loop has
        // just ended.
        pthread_kill(s.loop.native_handle(), wakeSignal());
        if (!s.waitForLoop(abortDeadline)) log->error("The FUSE loop of {} has not ended after the abort", mountpoint);
    }
    // Nothing more goes to the extension: the working set and the hand-over end at once.
    s.model.calls->cancelAll();
    // The hand-over uses the calls object, so it must end before that is freed.
    if (s.handOver.joinable()) s.handOver.join();
    s.model.workingSet.reset();
    // The loop runs on the session and its configuration, so both are destroyed only after this.
    s.loop.join();
    s.model.endOrphanedHandles();
    s.model.endListings();
    fuse_session_unmount(s.session);
    fuse_session_destroy(s.session);
    fuse_loop_cfg_destroy(s.loopConfig);
    // The calls were built on a reference to the extension, so they go before it.
    s.model.tree.reset();
    s.model.calls.reset();
    s.model.extension.reset();
}

fs::path FuseFileSystem::hostDataFolder(const fs::path& domainDataFolder) { return domainDataFolder / "Host"; }

const fs::path& FuseFileSystem::mountpoint() const { return state_->options.mountpoint; }

void FuseFileSystem::signalWorkingSet() {
    // The working set is made late in the constructor and dropped in the destructor, hence the
    // test.
    if (state_->model.workingSet) state_->model.workingSet->signal();
}

std::uint64_t FuseFileSystem::completedWorkingSetRuns() const {
    return state_->model.workingSet ? state_->model.workingSet->completedRuns() : 0;
}

std::size_t FuseFileSystem::nodeCount() const { return state_->model.tree->nodeCount(); }

}  // namespace platform::fileprovider
