/*
 * Forks and executes programs on one dedicated thread. launch() queues a pointer to a request on
 * its own stack and blocks on the request's future; the thread takes requests in order, forks with
 * the mutex released and answers with the process id. On destruction, requests already queued are
 * still answered before the thread is joined.
 */
#include "Platform/FileProvider/Supervisor/ProgramLauncher.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace platform::fileprovider {

namespace {

// Only async-signal-safe calls between fork and exec: everything is prepared before.
pid_t forkProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return 0;
    std::vector<char*> pointers;
    for (const auto& argument : arguments) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return 0;
    if (child == 0) {
        // The signal mask survives exec, so a signal blocked in this thread, SIGTERM included,
        // would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The parent may have died before the request took effect: then end at once.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    // A program that cannot be executed still yields an id here; it shows only as a child that
    // exits with 127.
    return child;
}

}  // namespace

ProgramLauncher::ProgramLauncher() : thread_([this] { serve(); }) {}

ProgramLauncher::~ProgramLauncher() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

pid_t ProgramLauncher::launch(const std::vector<std::string>& arguments) {
    Request request{arguments, {}};
    auto started = request.started.get_future();
    {
        std::lock_guard lock(mutex_);
        // Once the thread is ending, a new request might never be answered and its future would
        // block for good.
        if (ending_) return 0;
        requests_.push_back(&request);
    }
    wake_.notify_all();
    return started.get();
}

void ProgramLauncher::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || !requests_.empty(); });
        // Tested instead of ending_, so the queue is emptied before the thread leaves.
        if (requests_.empty()) return;
        Request* request = requests_.front();
        requests_.pop_front();
        lock.unlock();
        request->started.set_value(forkProgram(request->arguments));
        lock.lock();
    }
}

}  // namespace platform::fileprovider
