// Long random sequences of file operations on the mount (write, append,
// truncate, rename over, delete, mkdir, rmdir, folder renames), interleaved
// with service faults (uploads failing, the service unreachable) and edits
// from a second device, checked against a model of what must hold:
//  - every operation that succeeds shows at once through the mount, and a save
//    always succeeds, whatever the service does;
//  - an operation that fails changes nothing;
//  - at each settling point (the service answering again), the mount and the
//    service both hold exactly the model's files and folders: the newest of
//    each save, the other device's files, and a conflict copy wherever the
//    other device replaced a file this one had changed meanwhile.
// The seed is printed; TARVOLIN_MODEL_SEED replays one, TARVOLIN_MODEL_STEPS
// makes sequences longer (CI runs a bounded number).

#include "tests/drivehost/DriveMountFixture.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace drivehost {

namespace {

namespace fs = std::filesystem;
using testsupport::Fault;
using testsupport::PathMatch;
using testsupport::waitFor;
using namespace std::chrono_literals;

using Files = std::map<std::string, std::string>;  // path from the root -> contents

std::uint64_t seedFromEnvironment(std::uint64_t fallback) {
    const char* text = std::getenv("TARVOLIN_MODEL_SEED");
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

int stepsFromEnvironment(int fallback) {
    const char* text = std::getenv("TARVOLIN_MODEL_STEPS");
    return text ? std::atoi(text) : fallback;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The name a conflict copy of `name` takes in a folder holding `taken`.
std::string conflictName(const std::string& name, const std::set<std::string>& taken) {
    const auto dot = name.rfind('.');
    const auto stem = dot == std::string::npos ? name : name.substr(0, dot);
    const auto extension = dot == std::string::npos ? "" : name.substr(dot);
    for (int number = 1;; ++number) {
        const auto candidate =
            stem + " (conflit Linux" + (number > 1 ? " " + std::to_string(number) : std::string()) + ")" + extension;
        if (!taken.count(candidate)) return candidate;
    }
}

bool isConflictCopyOf(const std::string& candidate, const std::string& name) {
    const auto dot = name.rfind('.');
    const auto stem = dot == std::string::npos ? name : name.substr(0, dot);
    const auto extension = dot == std::string::npos ? "" : name.substr(dot);
    return candidate.starts_with(stem + " (conflit Linux") && candidate.ends_with(")" + extension);
}

// The file's contents, or why it could not be opened.
std::string contentsOf(const fs::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::string("(cannot open: ") + strerror(errno) + ")";
    ::close(file);
    return readText(path);
}

// Where two trees differ, for a readable failure.
std::string differences(const Files& actual, const std::set<std::string>& actualFolders, const Files& expected,
                        const std::set<std::string>& expectedFolders) {
    std::string text;
    const auto shown = [](const std::string& contents) {
        return contents.size() > 30 ? contents.substr(0, 30) + "... (" + std::to_string(contents.size()) + " bytes)"
                                    : contents;
    };
    for (const auto& [path, contents] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) text += "\n  missing " + path;
        else if (found->second != contents)
            text += "\n  " + path + ": \"" + shown(found->second) + "\" instead of \"" + shown(contents) + "\"";
    }
    for (const auto& [path, contents] : actual)
        if (!expected.count(path)) text += "\n  unexpected " + path + ": \"" + shown(contents) + "\"";
    for (const auto& folder : expectedFolders)
        if (!actualFolders.count(folder)) text += "\n  missing folder " + folder;
    for (const auto& folder : actualFolders)
        if (!expectedFolders.count(folder)) text += "\n  unexpected folder " + folder;
    return text;
}

class DriveSaveModelTest : public DriveMountTest {
protected:
    enum class Service { answering, uploadsFailing, uploadsCut, unreachable };

    std::mt19937_64 random;
    Files files;                      // what the mount shows, and the service holds once it settles
    std::set<std::string> folders{""};
    Service service = Service::answering;
    // Files the other device replaced while this one had a save of them waiting: path -> the save.
    Files conflicted;
    // Files whose newest contents were saved while no upload could go, and none could since: their save waits.
    std::set<std::string> heldBack;
    // Files deleted or renamed here since the service last settled: what the service has at their name is not
    // what this side changed.
    std::set<std::string> moved;
    int texts = 0;
    std::string trace;  // the operations so far, for a failure's message

    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }
    bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }
    std::string newText() { return "texte " + std::to_string(++texts) + (chance(20) ? std::string(70000, 'x') : ""); }
    template <class Set>
    std::string anyOf(const Set& set) {
        auto it = set.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(set.size())));
        if constexpr (std::is_same_v<Set, Files>) return it->first;
        else return *it;
    }
    fs::path on(const std::string& path) const { return path.empty() ? mount : mount / path; }
    std::string note(const std::string& what) {
        trace += "\n  " + what;
        ++tried;
        return what;
    }
    int tried = 0;

    // --- the service's side -------------------------------------------------------------------------------------
    void setService(Service now) {
        server.clearFaults();
        service = now;
        const auto uploads = PathMatch::regex(".*/drive/uploads.*");
        switch (now) {
        case Service::answering: heldBack.clear(); break;
        case Service::uploadsFailing:
            server.addFault("*", uploads, Fault::status(503, R"({"error":"maintenance"})").always());
            break;
        case Service::uploadsCut:
            server.addFault("POST", PathMatch::regex(".*/drive/uploads/[^/]+/chunk"), Fault::drop().always());
            server.addFault("POST", PathMatch::regex(".*/drive/uploads/[^/]+/complete"), Fault::drop().always());
            break;
        case Service::unreachable: server.addFault("*", PathMatch::regex(".*"), Fault::drop().always()); break;
        }
    }
    // The service's folder at `path` (0: the root), when it has it.
    std::optional<std::int64_t> serviceFolder(const std::string& path) {
        std::int64_t id = 0;
        for (std::size_t start = 0; !path.empty() && start <= path.size();) {
            auto end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const auto child = serviceChild(id, path.substr(start, end - start));
            if (!child || !child->isFolder) return std::nullopt;
            id = child->id;
            start = end + 1;
        }
        return id;
    }
    void serviceTree(std::int64_t folder, const std::string& prefix, Files& found, std::set<std::string>& dirs) {
        for (const auto& item : drive.children(folder)) {
            const auto path = joined(prefix, item.name);
            if (item.isFolder) {
                dirs.insert(path);
                serviceTree(item.id, path, found, dirs);
            } else {
                found[path] = drive.content(item.id).value_or("(none)");
            }
        }
    }
    void mountTree(const std::string& prefix, Files& found, std::set<std::string>& dirs) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(on(prefix), error)) {
            const auto path = joined(prefix, entry.path().filename().string());
            if (entry.is_directory()) {
                dirs.insert(path);
                mountTree(path, found, dirs);
            } else {
                found[path] = contentsOf(entry.path());
            }
        }
    }

    // --- one step ------------------------------------------------------------------------------------------------
    // A save: it succeeds whatever the service does, as long as its folder is there.
    void write(bool append) {
        const auto path = chance(60) && !files.empty() ? anyOf(files)
                                                        : joined(anyOf(folders), "f" + std::to_string(pick(5)) + ".txt");
        if (conflicted.count(path) || folders.count(path)) return;
        const auto text = newText();
        note((append ? "append " : "write ") + path + " (" + std::to_string(text.size()) + " bytes)");
        const int file = ::open(on(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
        if (file < 0) {
            // Only an unreachable service stops it: appending needs the contents, a folder the kernel let go its
            // listing.
            ASSERT_EQ(service, Service::unreachable) << strerror(errno) << trace;
            return;
        }
        ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size())) << trace;
        ASSERT_EQ(::close(file), 0) << strerror(errno) << trace;
        files[path] = (append ? files[path] : "") + text;
        held(path);
    }
    void held(const std::string& path) {
        if (service == Service::answering) heldBack.erase(path);
        else heldBack.insert(path);
    }
    void truncateFile() {
        if (files.empty()) return;
        const auto path = anyOf(files);
        if (conflicted.count(path)) return;
        const auto size = pick(files[path].size() + 1);
        note("truncate " + path + " to " + std::to_string(size));
        if (::truncate(on(path).c_str(), static_cast<off_t>(size)) != 0) {
            ASSERT_EQ(service, Service::unreachable) << strerror(errno) << trace;
            return;
        }
        files[path].resize(size);
        held(path);
    }
    // Over an existing file or not, within a folder or across folders.
    void renameFile() {
        if (files.empty()) return;
        const auto from = anyOf(files);
        const auto to = chance(50) && files.size() > 1 ? anyOf(files)
                                                        : joined(anyOf(folders), "f" + std::to_string(pick(5)) + ".txt");
        if (from == to || conflicted.count(from) || conflicted.count(to) || folders.count(to)) return;
        note("rename " + from + " over " + to);
        if (::rename(on(from).c_str(), on(to).c_str()) != 0) {
            ASSERT_NE(service, Service::answering) << strerror(errno) << trace;
            return;
        }
        files[to] = files[from];
        files.erase(from);
        for (const auto& path : {from, to}) {
            moved.insert(path);
            heldBack.erase(path);
        }
    }
    void removeFile() {
        if (files.empty()) return;
        const auto path = anyOf(files);
        if (conflicted.count(path)) return;
        note("rm " + path);
        if (::unlink(on(path).c_str()) != 0) {
            ASSERT_NE(service, Service::answering) << strerror(errno) << trace;
            return;
        }
        files.erase(path);
        moved.insert(path);
        heldBack.erase(path);
    }
    void makeFolder() {
        const auto path = joined(anyOf(folders), "D" + std::to_string(pick(4)));
        if (folders.count(path) || files.count(path)) return;
        note("mkdir " + path);
        if (::mkdir(on(path).c_str(), 0700) != 0) {
            ASSERT_NE(service, Service::answering) << strerror(errno) << trace;
            return;
        }
        folders.insert(path);
    }
    bool holdsAnything(const std::string& folder) const {
        for (const auto& [path, contents] : files)
            if (path.starts_with(folder + "/")) return true;
        for (const auto& other : folders)
            if (other.starts_with(folder + "/")) return true;
        return false;
    }
    void removeFolder() {
        if (folders.size() < 2) return;
        const auto path = anyOf(folders);
        if (path.empty()) return;
        note("rmdir " + path);
        const bool empty = !holdsAnything(path);
        if (::rmdir(on(path).c_str()) != 0) {
            const int error = errno;
            ASSERT_TRUE(!empty || service != Service::answering) << strerror(error) << trace;
            if (!empty) {
                ASSERT_EQ(error, ENOTEMPTY) << trace;
            }
            return;
        }
        ASSERT_TRUE(empty) << "a folder holding files went" << trace;
        folders.erase(path);
    }
    // The other device puts a new version over a file this one has changed meanwhile (its save waiting).
    void otherDeviceReplaces() {
        if (heldBack.empty()) return;
        const auto path = anyOf(heldBack);
        if (moved.count(path) || !files.count(path)) return;
        const auto folder = serviceFolder(parentOf(path));
        const auto item = folder ? serviceChild(*folder, nameOf(path)) : std::nullopt;
        if (!item || item->isFolder || conflicted.count(path) || files[path] == drive.content(item->id)) return;
        note("the other device replaces " + path);
        conflicted[path] = files[path];
        const auto number = std::to_string(++texts);
        drive.replaceContent(item->id, "l'autre appareil " + number, "autre" + number);
    }

    void step() {
        switch (pick(12)) {
        case 0:
        case 1:
        case 2: return write(false);
        case 3: return write(true);
        case 4: return truncateFile();
        case 5:
        case 6: return renameFile();
        case 7: return removeFile();
        case 8: return makeFolder();
        case 9: return removeFolder();
        case 10: return otherDeviceReplaces();
        default: {
            const std::pair<Service, const char*> next[] = {{Service::answering, "answering"},
                                                            {Service::uploadsFailing, "uploads failing"},
                                                            {Service::uploadsCut, "uploads cut"},
                                                            {Service::unreachable, "unreachable"}};
            const auto& [chosen, name] = next[pick(4)];
            note(std::string("the service: ") + name);
            setService(chosen);
        }
        }
    }

    // The service answers again: once every save has reached it, the mount and the service hold the model.
    void settle() {
        note("settle");
        setService(Service::answering);
        ASSERT_TRUE(settled(60s)) << trace;
        // The other device's versions stay where they were put; this one's saves went beside them.
        for (const auto& [path, mine] : conflicted) {
            std::set<std::string> taken;
            for (const auto& [other, contents] : files)
                if (parentOf(other) == parentOf(path)) taken.insert(nameOf(other));
            const auto folder = serviceFolder(parentOf(path));
            ASSERT_TRUE(folder) << trace;
            files[path] = drive.content(serviceChild(*folder, nameOf(path))->id).value_or("?");
            // The copy takes the first name free on the service when it is made, which a name this side had
            // just let go may still hold there: any of the copy's names will do.
            auto copy = conflictName(nameOf(path), taken);
            for (const auto& item : drive.children(*folder))
                if (isConflictCopyOf(item.name, nameOf(path)) && !taken.count(item.name) &&
                    drive.content(item.id) == mine)
                    copy = item.name;
            files[joined(parentOf(path), copy)] = mine;
        }
        conflicted.clear();
        moved.clear();
        Files onService;
        std::set<std::string> serviceFolders{""};
        serviceTree(0, "", onService, serviceFolders);
        EXPECT_TRUE(onService == files && serviceFolders == folders)
            << "the service" << differences(onService, serviceFolders, files, folders) << trace;
        signalWorkingSet();
        Files shown;
        std::set<std::string> shownFolders;
        const auto matches = [&] {
            shown.clear();
            shownFolders = {""};
            mountTree("", shown, shownFolders);
            return shown == files && shownFolders == folders;
        };
        EXPECT_TRUE(waitFor(matches, 30s)) << "the mount" << differences(shown, shownFolders, files, folders) << trace;
        for (const auto& told : notifications->requests())
            EXPECT_EQ(told.title, "Drive injoignable") << "no save refused: " << told.body << trace;
    }

    void runSequence(std::uint64_t seed, int steps) {
        random.seed(seed);
        tried = 0;
        std::cout << "sequence seed " << seed << ", " << steps << " steps (TARVOLIN_MODEL_SEED replays it)"
                  << std::endl;
        trace = "\nseed " + std::to_string(seed) + ":";
        for (int index = 1; index <= steps && !HasFatalFailure(); ++index) {
            step();
            if (HasFatalFailure()) return;
            // What each operation left shows through the mount at once.
            for (const auto& [path, contents] : files) {
                if (conflicted.count(path)) continue;
                const auto shown = contentsOf(on(path));
                ASSERT_TRUE(shown == contents) << path << differences({{path, shown}}, {}, {{path, contents}}, {})
                                               << "\nafter" << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
            }
            if (index % 40 == 0) settle();
        }
        settle();
        std::cout << "  " << tried << " operations tried, the model held" << std::endl;
    }
};

TEST_F(DriveSaveModelTest, RandomOperationsWithFaultsAndAnotherDeviceKeepTheMountAndTheServiceAsTheModelSays) {
    drive.setUploadIdentity(testsupport::FakeDriveRoutes::UploadIdentity::sameItem);
    const auto first = seedFromEnvironment(std::random_device{}());
    const int steps = stepsFromEnvironment(160);
    runSequence(first, steps);
    if (!std::getenv("TARVOLIN_MODEL_SEED")) {
        if (HasFailure()) return;
        // Another sequence where each upload makes a new item.
        drive.setUploadIdentity(testsupport::FakeDriveRoutes::UploadIdentity::newItem);
        runSequence(first + 1, steps);
    }
}

}  // namespace

}  // namespace drivehost
