#pragma once
// Real time, but a wait returns at once (unless stopped): the retry pauses of a
// download cost a test nothing where their length is not what it checks. Any thread.

#include "Platform/Concurrency/Clock.h"

#include <chrono>
#include <stop_token>

namespace testsupport {

class NoWaitClock final : public platform::Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    bool sleepFor(Duration, std::stop_token stop) override { return !stop.stop_requested(); }
};

}  // namespace testsupport
