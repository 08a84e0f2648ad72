/*
 * Tells what is mounted at a folder by comparing device numbers and asking the file system there
 * for an answer, reads mount types from the kernel's mount table, and detaches mounts. The two
 * bulk operations share one bounded loop that asks for the state afresh before each detach, so
 * each pass judges the mount that the previous one uncovered. Nothing is kept between calls; the
 * kernel's own tables are the only state.
 */
#include "Platform/FileProvider/MountPoint.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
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
        // The bound holds only when three characters follow the backslash. In "a\040b" the
        // backslash is at 1, the digits 040 give 32, a space, and index ends at 4 so that the loop
        // goes on with "b". A backslash without three octal digits is copied as it is.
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

// mountinfo names mount points by their real path.
fs::path realPath(const fs::path& folder) {
    std::error_code error;
    auto absolute = fs::absolute(folder, error).lexically_normal();
    if (error) return folder;
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    // Only the parent is resolved, so a dead mount at the folder itself cannot make the lookup
    // fail. A symbolic link as the last component is therefore not followed.
    auto parent = fs::canonical(absolute.parent_path(), error);
    return error ? absolute : parent / absolute.filename();
}

}  // namespace

State state(const fs::path& folder) {
    struct stat self {
    }, parent{};
    // A missing folder ends up as none; only the errors of an ended connection make it dead.
    if (::stat(folder.c_str(), &self) != 0) return disconnected(errno) ? State::dead : State::none;
    // The root of another file system has a different device number from its parent folder; equal
    // numbers mean that the folder belongs to the file system around it.
    if (::stat((folder / "..").c_str(), &parent) != 0 || self.st_dev == parent.st_dev) return State::none;
    // The kernel may answer stat from its cache for a while; statfs always asks the server.
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0 && disconnected(errno)) return State::dead;
    return State::served;
}

std::vector<std::string> typesAt(const fs::path& folder) {
    const auto wanted = realPath(folder).string();
    std::vector<std::string> types;
    // When the table cannot be opened, the loop never runs and the list is empty.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        // Optional fields run up to the lone "-"; the type follows it.
        while (fields >> field && field != "-") {}
        std::string type;
        fields >> type;
        if (unescaped(point) == wanted) types.push_back(unescaped(type));
    }
    return types;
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
        // Waiting reaps the child and makes sure the unmount has been tried before a caller looks
        // at the state again.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
}

namespace {

// Bounded: a mount that refuses to go is not tried forever.
void detachWhile(const fs::path& folder, const std::function<bool(State)>& detachable) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // With two mounts stacked there, the loop detaches twice and returns on the third look. A
        // detach that fails just uses up one of the attempts, since no failure is reported here.
        if (!detachable(state(folder))) return;
        detach(folder);
    }
}

}  // namespace

void detachAll(const fs::path& folder) {
    detachWhile(folder, [](State current) { return current != State::none; });
}

void clear(const fs::path& folder, std::string_view type) {
    detachWhile(folder, [&](State current) {
        if (current != State::served) return current == State::dead;
        const auto types = typesAt(folder);
        // An empty list says nothing about the mount, so it is left alone; the test also keeps
        // back() from being called on an empty vector.
        return !types.empty() && types.back() == type;
    });
}

}  // namespace platform::fileprovider::mountpoint
