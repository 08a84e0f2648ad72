#include "Platform/FileProvider/Domains/MountPoint.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::fileprovider::mountpoint {

namespace fs = std::filesystem;

namespace {

bool disconnected(int error) { return error == ENOTCONN || error == ECONNABORTED; }

// mountinfo writes space, tab, newline and backslash as three octal digits.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t index = 0; index < field.size(); ++index) {
        if (field[index] == '\\' && index + 3 < field.size()) {
            const auto digits = field.substr(index + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                index += 3;
                continue;
            }
        }
        text.push_back(field[index]);
    }
    return text;
}

// "major:minor", the device of a mountinfo line.
dev_t deviceOf(const std::string& field) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) return 0;
    try {
        return makedev(std::stoul(field.substr(0, colon)), std::stoul(field.substr(colon + 1)));
    } catch (const std::exception&) {
        return 0;
    }
}

// Every mount at the folder, bottom first: each one after the first is mounted on the one before it.
std::vector<Mount> mountsAt(const fs::path& folder) {
    struct Line {
        std::string id, parent;
        Mount mount;
    };
    const auto wanted = realPath(folder).string();
    std::vector<Line> found;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string text;
    while (std::getline(mounts, text)) {
        std::istringstream fields(text);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        // Optional fields run up to the lone "-"; the type follows it.
        while (fields >> field && field != "-") {}
        std::string type;
        fields >> type;
        if (unescaped(point) == wanted) found.push_back({id, parent, {unescaped(type), deviceOf(device)}});
    }
    const auto mountedOn = [&](const std::string& id) {
        return std::find_if(found.begin(), found.end(), [&](const Line& line) { return line.parent == id; });
    };
    // The bottom one is mounted on none of the others.
    auto current = std::find_if(found.begin(), found.end(), [&](const Line& line) {
        return std::none_of(found.begin(), found.end(), [&](const Line& other) { return other.id == line.parent; });
    });
    std::vector<Mount> stack;
    while (current != found.end() && stack.size() < found.size()) {
        stack.push_back(current->mount);
        current = mountedOn(current->id);
    }
    return stack;
}

}  // namespace

// mountinfo names mount points by their real path.
fs::path realPath(const fs::path& folder) {
    std::error_code error;
    auto absolute = fs::absolute(folder, error).lexically_normal();
    if (error) return folder;
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    auto parent = fs::canonical(absolute.parent_path(), error);
    return error ? absolute : parent / absolute.filename();
}

State state(const fs::path& folder) {
    struct stat self {
    }, parent{};
    if (::stat(folder.c_str(), &self) != 0) return disconnected(errno) ? State::dead : State::none;
    if (::stat((folder / "..").c_str(), &parent) != 0 || self.st_dev == parent.st_dev) return State::none;
    // The kernel may answer stat from its cache for a while; statfs always asks the server.
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0 && disconnected(errno)) return State::dead;
    return State::served;
}

std::optional<State> stateWithin(const fs::path& folder, std::chrono::milliseconds deadline, std::stop_token stop) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable_any given;
        std::optional<State> state;
    };
    auto answer = std::make_shared<Answer>();
    // A thread that can be left behind: a server that does not answer holds it in the kernel until it ends.
    std::thread([answer, folder] {
        const auto found = state(folder);
        std::lock_guard lock(answer->mutex);
        answer->state = found;
        answer->given.notify_all();
    }).detach();
    std::unique_lock lock(answer->mutex);
    answer->given.wait_for(lock, stop, deadline, [&] { return answer->state.has_value(); });
    return answer->state;
}

std::vector<std::string> typesAt(const fs::path& folder) {
    std::vector<std::string> types;
    for (auto& mount : mountsAt(folder)) types.push_back(std::move(mount.type));
    return types;
}

std::optional<Mount> topmost(const fs::path& folder) {
    auto mounts = mountsAt(folder);
    if (mounts.empty()) return std::nullopt;
    return std::move(mounts.back());
}

void detach(const fs::path& folder) {
    if (geteuid() == 0) {
        ::umount2(folder.c_str(), MNT_DETACH);
        return;
    }
    const char* arguments[] = {"fusermount3", "-u", "-q", "-z", folder.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "fusermount3", nullptr, nullptr, const_cast<char* const*>(arguments), environ) == 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
}

bool detachOwn(const fs::path& folder, dev_t device) {
    const auto top = topmost(folder);
    if (!top || top->device != device) return false;
    detach(folder);
    return true;
}

namespace {

// Bounded: a mount that refuses to go is not tried forever, and a server that does not answer holds no
// look for longer than `lookDeadline` (its look stays behind in the kernel until it ends).
void detachWhile(const fs::path& folder, State detachable, std::chrono::milliseconds lookDeadline) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto current = stateWithin(folder, lookDeadline);
        if (current == State::none || (detachable == State::dead && current != State::dead)) return;
        detach(folder);
    }
}

}  // namespace

void detachDead(const fs::path& folder, std::chrono::milliseconds lookDeadline) {
    detachWhile(folder, State::dead, lookDeadline);
}

void detachAll(const fs::path& folder, std::chrono::milliseconds lookDeadline) {
    detachWhile(folder, State::served, lookDeadline);
}

}  // namespace platform::fileprovider::mountpoint
