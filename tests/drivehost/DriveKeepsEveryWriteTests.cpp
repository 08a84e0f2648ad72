// Nothing a program saves into the Drive's folder is lost, whatever happens to
// the vennacor program serving it: every save whose close reported success
// reaches the service or is kept where the user sees it (the folder beside the
// mount point); and no program but a Drive server of the mount point is ever
// signalled. One table of journeys on the real program, each on a mount point
// and data folder of its own, run through the process host as the
// application runs it.

#include "Platform/FileProvider/Domains/DomainRegistry.h"
#include "Platform/FileProvider/Domains/ServerLock.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/FileProvider/Supervisor/RestartingDomainHost.h"
#include "tests/drivehost/DriveServerFixture.h"
#include "tests/support/TestClock.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace drivehost {

namespace {

namespace fs = std::filesystem;
using testsupport::waitFor;

// An ordinary user's program, even in a test run as root: it cannot pass over
// file modes. Only system calls, as it runs between fork and exit.
void dropOverridingRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct rights[2]{};
    if (::syscall(SYS_capget, &header, rights) != 0) return;
    for (unsigned right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        rights[right / 32].effective &= ~(1u << (right % 32));
        rights[right / 32].permitted &= ~(1u << (right % 32));
    }
    ::syscall(SYS_capset, &header, rights);
}

// One save: 0 once its close succeeded, else the errno of the step that failed.
int saveFile(const char* path, const char* contents, std::size_t size) {
    const int file = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return errno;
    const auto written = ::write(file, contents, size);
    int error = written == static_cast<ssize_t>(size) ? 0 : written < 0 ? errno : EIO;
    if (::close(file) != 0 && error == 0) error = errno;
    return error;
}

std::string contentsOf(const std::string& name) { return "contenu de " + name; }

// A save by a user's program: 0 or its errno.
int saveAsUser(const fs::path& path) {
    const auto contents = contentsOf(path.filename().string());
    const pid_t child = ::fork();
    if (child == 0) {
        dropOverridingRights();
        ::_exit(saveFile(path.c_str(), contents.data(), contents.size()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user's program saving "<prefix><n>" into a folder one after the other, as
// fast as it can, and reporting each save whose close succeeded.
class Saver {
public:
    Saver(const fs::path& folder, const std::string& prefix) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        // Made before the fork: the child only formats numbers and calls the system.
        const std::string base = (folder / prefix).string();
        const std::string body = contentsOf(prefix);
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ends[0]);
            dropOverridingRights();
            saveForEver(base, body, prefix.size(), ends[1]);
        }
        ::close(ends[1]);
        reports_ = ends[0];
        reader_ = std::thread([this] { read(); });
    }
    ~Saver() { stop(); }

    void stop() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = 0;
        }
        if (reader_.joinable()) reader_.join();
        if (reports_ >= 0) ::close(std::exchange(reports_, -1));
    }
    std::size_t saved() {
        std::lock_guard lock(mutex_);
        return names_.size();
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // Waits until `more` saves beyond those made so far have succeeded.
    bool savesMore(std::size_t more) {
        const auto wanted = saved() + more;
        return waitFor([&] { return saved() >= wanted; }, 60s);
    }

private:
    [[noreturn]] static void saveForEver(const std::string& base, const std::string& body, std::size_t prefixLength,
                                         int reports) {
        char path[PATH_MAX];
        char contents[PATH_MAX];
        std::memcpy(path, base.c_str(), base.size());
        std::memcpy(contents, body.c_str(), body.size());
        for (unsigned number = 0;; ++number) {
            char digits[16];
            std::size_t length = 0;
            for (unsigned left = number; length == 0 || left > 0; left /= 10) digits[length++] = char('0' + left % 10);
            for (std::size_t index = 0; index < length; ++index) {
                path[base.size() + index] = digits[length - 1 - index];
                contents[body.size() + index] = digits[length - 1 - index];
            }
            path[base.size() + length] = '\0';
            if (saveFile(path, contents, body.size() + length) != 0) continue;
            // The name, then a new line.
            contents[body.size() + length] = '\n';
            const char* name = contents + body.size() - prefixLength;
            [[maybe_unused]] auto written = ::write(reports, name, prefixLength + length + 1);
        }
    }

    void read() {
        std::string pending;
        char buffer[4096];
        for (ssize_t got; (got = ::read(reports_, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                std::lock_guard lock(mutex_);
                names_.push_back(pending.substr(0, end));
            }
        }
    }

    pid_t child_ = 0;
    int reports_ = -1;
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::thread reader_;
};

// An unrelated program (sleep) holding a lock on `file`, as a backup tool or an indexer may.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file) {
        // Made first, and looked at through a descriptor the child never has: its closing would drop the lock.
        ::close(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
        process_ = ::fork();
        if (process_ == 0) {
            const int held = ::open(file.c_str(), O_RDWR);  // kept across the exec
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (held < 0 || ::fcntl(held, F_SETLKW, &lock) != 0) ::_exit(1);
            ::execlp("sleep", "sleep", "600", nullptr);
            ::_exit(1);
        }
        const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        waitFor([&] {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return ::fcntl(probe, F_GETLK, &lock) == 0 && lock.l_pid == process_;
        });
        ::close(probe);
    }
    ~LockHolder() {
        ::kill(process_, SIGKILL);
        ::waitpid(process_, nullptr, 0);
    }
    // Alive, never ended by a signal.
    bool running() const { return ::waitpid(process_, nullptr, WNOHANG) == 0; }

private:
    pid_t process_ = 0;
};

// The program kept running as the application keeps it, on the test clock.
struct KeptRunning {
    KeptRunning(const fs::path& program, std::chrono::milliseconds probeDeadline)
        : process(program, mountLocksFolder, 30s), host(process, clock, {1s, 1s, 8s, 60s, probeDeadline}) {}
    platform::TestClock clock;
    fp::FuseProcessHost process;
    fp::RestartingDomainHost host;
};

class DriveKeepsEveryWrite : public DriveServerTest {
protected:
    // Each save that reported success, by name.
    std::vector<std::string> saved;
    std::size_t journey = 0;

    // A mount point and data folder of the journey's own.
    void nextJourney() {
        saved.clear();
        const auto folder = temp / ("journey-" + std::to_string(++journey));
        root = folder / "orvessa";
        data = folder / "data";
        fs::create_directories(root);
    }
    fs::path beside() const { return root.parent_path() / "orvessa (fichiers non envoyés)"; }
    void save(const std::vector<std::string>& names) { saved.insert(saved.end(), names.begin(), names.end()); }

    // On the service with its contents, or in the folder beside the mount point.
    std::vector<std::string> lost() {
        std::map<std::string, std::optional<std::string>> sent;
        for (const auto& item : drive.children(0)) sent[item.name] = drive.uploadedContent(item.id);
        std::vector<std::string> missing;
        for (const auto& name : saved) {
            const auto there = sent.find(name);
            if (there != sent.end() && there->second == contentsOf(name)) continue;
            if (readText(beside() / name) == contentsOf(name)) continue;
            missing.push_back(name);
        }
        return missing;
    }

    // The Drive's root listed through the mount (the journeys before this one added files to it).
    bool listsTheDrive() { return ("\n" + list()).find("\nrapport.txt\n") != std::string::npos; }

    void startWatched(KeptRunning& running) {
        running.host.start(domain, root, data);
        ASSERT_TRUE(waitFor([&] { return running.clock.sleepers() == 1; }));
    }
    // One check of the restarting host, then its next sleep.
    static void tick(KeptRunning& running) {
        auto& clock = running.clock;
        const auto before = clock.totalRequestedSleep();
        clock.advance(1s);
        ASSERT_TRUE(waitFor([&] { return clock.totalRequestedSleep() > before && clock.sleepers() == 1; }, 60s));
    }

    // The program with a disk whose flushes take 2 s while `flag` exists.
    fs::path slowDiskProgram(const fs::path& flag) {
        const auto script = temp / "slow-disk" / "vennacor";
        fs::create_directories(script.parent_path());
        platform::files::writeAtomically(script,
                                         "#!/bin/sh\n"
                                         "export LD_PRELOAD='" SLOW_FSYNC_LIBRARY "'\n"
                                         "export SLOW_FSYNC_WHILE='" +
                                             flag.string() +
                                             "' SLOW_FSYNC_MILLISECONDS=2000\n"
                                             "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                             "verify_asan_link_order=0\"\n"
                                             "exec '" +
                                             program.string() + "' \"$@\"\n",
                                         0700);
        return script;
    }

    void programStoppedThenAFileSaved() {
        fp::FuseProcessHost process(program, mountLocksFolder, 30s);
        process.start(domain, root, data);
        process.stop("drive");
        struct stat bare {};
        ASSERT_EQ(::stat(root.c_str(), &bare), 0);
        EXPECT_EQ(bare.st_mode & 07777, 0500u) << "the bare folder takes no writes";
        EXPECT_EQ(saveAsUser(root / "A-hors-ligne.txt"), EACCES) << "refused, so nothing is hidden later";
        // Only root writes there all the same: what it saved is moved beside at the next start.
        const std::string name = "A-par-root.txt";
        if (saveFile((root / name).c_str(), contentsOf(name).data(), contentsOf(name).size()) == 0) save({name});
        process.start(domain, root, data);
        EXPECT_TRUE(listsTheDrive());
        process.stop("drive");
    }

    void serverReplacedWhileAProgramWrites() {
        auto earlier = std::make_unique<fp::FuseProcessHost>(program, mountLocksFolder, 30s);
        earlier->start(domain, root, data);
        const pid_t replaced = earlier->process("drive");
        Saver saver(root, "B-");
        ASSERT_TRUE(saver.savesMore(20));
        fp::FuseProcessHost next(program, mountLocksFolder, 30s);
        next.start(domain, root, data);
        EXPECT_TRUE(ended(replaced));
        ASSERT_TRUE(saver.savesMore(20)) << "the next server takes the saves";
        saver.stop();
        save(saver.names());
        EXPECT_TRUE(waitFor([&] { return lost().empty(); }, 60s)) << "the service gets every save";
        next.stop("drive");
        earlier.reset();
    }

    void killedWithAProgramWriting() {
        KeptRunning running(program, 5s);
        startWatched(running);
        Saver saver(root, "C-");
        ASSERT_TRUE(saver.savesMore(20));
        killHard(running.process.process("drive"));
        tick(running);  // found lost
        tick(running);  // started again
        ASSERT_EQ(mountpoint::state(root), mountpoint::State::served);
        ASSERT_TRUE(saver.savesMore(20)) << "the next server takes the saves";
        saver.stop();
        save(saver.names());
        EXPECT_TRUE(waitFor([&] { return lost().empty(); }, 60s)) << "the service gets every save";
        running.host.stop("drive");
    }

    void stoppedWithSIGSTOP() {
        KeptRunning running(program, 500ms);
        startWatched(running);
        const pid_t hung = running.process.process("drive");
        ::kill(hung, SIGSTOP);
        tick(running);  // no answer within the probe's deadline: ended, found lost
        EXPECT_TRUE(ended(hung));
        tick(running);  // started again
        EXPECT_EQ(mountpoint::state(root), mountpoint::State::served);
        EXPECT_TRUE(listsTheDrive());
        // A stop while the program is stopped ends within the bound.
        ::kill(running.process.process("drive"), SIGSTOP);
        const auto start = std::chrono::steady_clock::now();
        running.host.stop("drive");
        EXPECT_LT(std::chrono::steady_clock::now() - start, fp::FuseFileSystem::stopBound);
        EXPECT_FALSE(mountpoint::isMounted(root));
    }

    void keptWriteWithTheServiceDownAtStart() {
        fp::FuseProcessHost process(program, mountLocksFolder, 30s);
        process.start(domain, root, data);
        const auto uploads = testsupport::PathMatch::regex(".*/drive/uploads");
        server.addFault("POST", uploads, testsupport::Fault::drop().always());
        EXPECT_EQ(saveAsUser(root / "E-brouillon.txt"), 0) << "kept: the close succeeds";
        save({"E-brouillon.txt"});
        EXPECT_EQ(keptWrites(data), 1u);
        process.stop("drive");
        const auto tried = server.requestsTo("POST", "/api/v1/drive/uploads").size();
        process.start(domain, root, data);
        ASSERT_TRUE(waitFor([&] { return server.requestsTo("POST", "/api/v1/drive/uploads").size() > tried; }));
        server.clearFaults();
        // The first back-off is 2 s: sent by the next try, without a new start.
        EXPECT_TRUE(waitFor([&] { return lost().empty() && keptWrites(data) == 0; }, 10s));
        process.stop("drive");
    }

    void sixFilesOpenOnASlowDisk() {
        const auto slow = temp / "disque-lent";
        fp::FuseProcessHost process(slowDiskProgram(slow), mountLocksFolder, 60s);
        process.start(domain, root, data);
        std::vector<int> files;
        for (int index = 0; index < 6; ++index) {
            const auto name = "F-ouvert-" + std::to_string(index) + ".txt";
            files.push_back(::open((root / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_GE(files.back(), 0) << std::strerror(errno);
            ASSERT_EQ(::write(files.back(), contentsOf(name).data(), contentsOf(name).size()),
                      static_cast<ssize_t>(contentsOf(name).size()));
        }
        platform::files::writeAtomically(slow, "");
        const auto start = std::chrono::steady_clock::now();
        process.stop("drive");
        EXPECT_LT(std::chrono::steady_clock::now() - start, fp::FuseFileSystem::stopBound);
        for (int file : files) ::close(file);
        fs::remove(slow);
        EXPECT_EQ(keptWrites(data), 6u) << "every file still open kept";
        process.start(domain, root, data);
        for (int index = 0; index < 6; ++index) saved.push_back("F-ouvert-" + std::to_string(index) + ".txt");
        EXPECT_TRUE(waitFor([&] { return lost().empty(); }, 30s));
        process.stop("drive");
    }

    void lockHeldByAnUnrelatedProgram(const fs::path& lockFile) {
        fp::FuseProcessHost process(program, mountLocksFolder, 30s);
        platform::files::ensurePrivateDirectory(lockFile.parent_path());
        {
            const LockHolder unrelated(lockFile);
            EXPECT_THROW(process.start(domain, root, data), fp::DomainError);
            EXPECT_TRUE(unrelated.running()) << "never signalled";
        }
        process.start(domain, root, data);
        process.stop("drive");
    }

    void linkInPlaceOfTheLockFile() {
        const auto lockFile = fp::ServerLock::fileIn(fp::DomainRegistry::hostDataFolder(data));
        platform::files::ensurePrivateDirectory(lockFile.parent_path());
        const auto target = root.parent_path() / "autre.lock";
        const LockHolder unrelated(target);
        fs::create_symlink(target, lockFile);
        fp::FuseProcessHost process(program, mountLocksFolder, 30s);
        process.start(domain, root, data);
        EXPECT_TRUE(unrelated.running()) << "never signalled";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile))) << "the link replaced, not followed";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        process.stop("drive");
    }
};

TEST_F(DriveKeepsEveryWrite, EverySaveThatSucceedsReachesTheServiceOrStaysInSightAndOnlyServersAreSignalled) {
    struct Row {
        const char* name;
        std::function<void()> play;
    };
    const Row rows[] = {
        {"the program stopped, a file saved into the Drive folder", [&] { programStoppedThenAFileSaved(); }},
        {"a server replaced while another program writes", [&] { serverReplacedWhileAProgramWrites(); }},
        {"the program killed while another program writes", [&] { killedWithAProgramWriting(); }},
        {"the program stopped with SIGSTOP", [&] { stoppedWithSIGSTOP(); }},
        {"a kept write with the service down at start, then up", [&] { keptWriteWithTheServiceDownAtStart(); }},
        {"six files open at a stop on a disk whose flushes take 2 s", [&] { sixFilesOpenOnASlowDisk(); }},
        {"the data folder's lock held by an unrelated program",
         [&] { lockHeldByAnUnrelatedProgram(fp::ServerLock::fileIn(fp::DomainRegistry::hostDataFolder(data))); }},
        {"the mount point's lock held by an unrelated program",
         [&] { lockHeldByAnUnrelatedProgram(fp::ServerLock::fileFor(mountLocksFolder(), root)); }},
        {"a symbolic link in place of the lock file", [&] { linkInPlaceOfTheLockFile(); }},
    };
    for (const auto& [name, play] : rows) {
        SCOPED_TRACE(name);
        nextJourney();
        play();
        EXPECT_TRUE(waitFor([&] { return lost().empty(); }, 30s));
        if (const auto missing = lost(); !missing.empty())
            ADD_FAILURE() << missing.size() << " of " << saved.size() << " saves lost, the first " << missing.front();
        EXPECT_FALSE(mountpoint::isMounted(root));
    }
}

}  // namespace

}  // namespace drivehost
