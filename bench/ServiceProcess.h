#pragma once

// The fake service served from a child process, so that its threads, buffers
// and CPU do not count in the benchmark's own process; and the network delays
// that stand for a round trip.
//
// Threads: fork before the benchmark starts threads of its own.

#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace bench {

// Runs `serve` in a child process that lives until this process ends. `serve`
// builds the hosts and returns one line of text for the parent (an address, a
// layout) and what must stay alive while the child serves. Returns that line.
std::string startInChildProcess(const std::function<std::pair<std::string, std::shared_ptr<void>>()>& serve);

// One round trip per request, two per new connection (TCP, then TLS 1.3).
void setRoundTrip(testsupport::FakeServerOptions& options, std::chrono::milliseconds roundTrip);
void setRoundTrip(testsupport::FakeStorageHost::Options& options, std::chrono::milliseconds roundTrip);

// A service over TLS that logs nothing (no cost of its own in the figures), `roundTrip` away, keeping idle
// connections `keepAlive`.
testsupport::FakeServerOptions quietServerOptions(std::chrono::milliseconds roundTrip,
                                                  std::chrono::milliseconds keepAlive);

}  // namespace bench
