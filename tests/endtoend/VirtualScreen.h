#pragma once
// An X server of the test's own (Xvfb) on a display it picks itself, so a
// journey sees the program's real top-level windows through X11; stopped
// when it goes away.
//
// Threads: the test's thread.

#include <optional>
#include <string>
#include <sys/types.h>

namespace endtoend {

class VirtualScreen {
public:
    // Starts Xvfb; display() is empty when there is no Xvfb or it did not start.
    VirtualScreen();
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // ":N" once started.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace endtoend
