#pragma once
// Starts programs that end with this process: each child is told SIGTERM when
// its parent dies (PR_SET_PDEATHSIG), so a server outlives neither a crash nor
// a kill of the program that started it. The kernel sends that signal when the
// thread that forked the child ends, not the process, so every child is forked
// by this launcher's own thread, which lives as long as the launcher.
// launch() from any thread; it blocks until the child is forked.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace platform::fileprovider {

class ProgramLauncher {
public:
    ProgramLauncher();
    // Ends the launcher's thread; children already started are left to their owner.
    ~ProgramLauncher();
    ProgramLauncher(const ProgramLauncher&) = delete;
    ProgramLauncher& operator=(const ProgramLauncher&) = delete;

    // Starts arguments[0] (searched in PATH when it has no slash) with the
    // process's environment. Returns its process id, or 0 when it could not be forked.
    pid_t launch(const std::vector<std::string>& arguments);

private:
    struct Request {
        std::vector<std::string> arguments;
        std::promise<pid_t> started;
    };
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request*> requests_;
    bool ending_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace platform::fileprovider
