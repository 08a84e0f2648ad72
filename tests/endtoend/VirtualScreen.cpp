/*
 * Runs Xvfb as a child process and learns its display over a pipe: the constructor spawns it with
 * the pipe's write end as descriptor 3, where -displayfd makes it write the number it picked, and
 * turns that into ":N". A failure on the way leaves the display empty. The destructor terminates
 * and reaps the child, including one that never gave a number.
 */
#include "tests/endtoend/VirtualScreen.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace endtoend {

namespace {

// The display number Xvfb writes once it accepts connections, within 20 s.
std::string readDisplayNumber(int fd) {
    std::string number;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20000) <= 0) return {};
        char byte = 0;
        ssize_t read = ::read(fd, &byte, 1);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return {};
        // Only a whole line counts: "99\n" gives "99", while end of file after "99" gives an empty
        // string.
        if (byte == '\n') return number;
        number.push_back(byte);
    }
}

}  // namespace

VirtualScreen::VirtualScreen() {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> arguments{"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                       "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The write end is closed in this process by now, so an Xvfb that exits early shows as end of
    // file at once.
    if (pid_ > 0) {
        std::string number = readDisplayNumber(pipe[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ::close(pipe[0]);
}

VirtualScreen::~VirtualScreen() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace endtoend
