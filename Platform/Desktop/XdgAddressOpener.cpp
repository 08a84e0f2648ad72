#include "Platform/Desktop/XdgAddressOpener.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

std::string XdgAddressOpener::failureOf(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return "xdg-open was ended by the signal " + std::to_string(WTERMSIG(waitStatus));
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) == 0) return {};
    // The exit statuses xdg-open documents.
    const int status = WEXITSTATUS(waitStatus);
    const char* meaning = status == 1   ? "it was called wrongly"
                          : status == 2 ? "the address does not exist"
                          : status == 3 ? "no application for it was found"
                          : status == 4 ? "the application failed"
                                        : "it failed";
    return "xdg-open ended with the status " + std::to_string(status) + ": " + meaning;
}

bool XdgAddressOpener::open(std::string_view address, Failed failed) {
    if (address.empty() || address.front() == '-' || address.find('\0') != std::string_view::npos) return false;
    std::string program = "xdg-open";
    std::string argument(address);
    char* argv[] = {program.data(), argument.data(), nullptr};
    // Each browser xdg-open tries and misses says so on standard error: none of it reaches the terminal.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    // Reap the child in the background so it leaves no zombie; it may run as long as the browser it started.
    std::thread([child, failed = std::move(failed)] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        if (auto reason = failureOf(status); !reason.empty() && failed) failed(std::move(reason));
    }).detach();
    return true;
}

}  // namespace platform
