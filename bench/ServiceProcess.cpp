/*
 * Forks a child that builds and serves the fake hosts, then passes its one line of text back
 * through a pipe. The child never returns into the caller's code: it stays in `pause`, which keeps
 * `alive` in scope until the parent's death brings SIGTERM. The other functions fill in server
 * options, with delays worked out from one round trip.
 */
#include "bench/ServiceProcess.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

std::string startInChildProcess(const std::function<std::pair<std::string, std::shared_ptr<void>>()>& serve) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe for the service's process");
    if (::fork() == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const auto [line, alive] = serve();
        const auto text = line + "\n";
        if (::write(fds[1], text.data(), text.size()) < 0) std::_Exit(1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string line;
    char byte = 0;
    while (::read(fds[0], &byte, 1) == 1 && byte != '\n') line += byte;
    ::close(fds[0]);
    // The parent closed its own write end first, so a child that dies before writing gives end of
    // file here and an empty line instead of a read that blocks forever.
    if (line.empty()) throw std::runtime_error("the service's process did not start");
    return line;
}

void setRoundTrip(testsupport::FakeServerOptions& options, std::chrono::milliseconds roundTrip) {
    options.requestDelay = roundTrip;
    options.connectionDelay = 2 * roundTrip;
}

void setRoundTrip(testsupport::FakeStorageHost::Options& options, std::chrono::milliseconds roundTrip) {
    options.requestDelay = roundTrip;
    options.connectionDelay = 2 * roundTrip;
}

testsupport::FakeServerOptions quietServerOptions(std::chrono::milliseconds roundTrip,
                                                  std::chrono::milliseconds keepAlive) {
    testsupport::FakeServerOptions options;
    options.loggedBodyLimit = 0;
    options.keepLog = false;
    options.tls = true;
    options.keepAliveTimeout = keepAlive;
    setRoundTrip(options, roundTrip);
    return options;
}

}  // namespace bench
