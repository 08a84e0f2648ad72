#pragma once
// The terminal's share of the log (standard error): the lines at or above its
// level, each on one line of its own. Line breaks and tabs in a message become
// spaces and other control characters are written as \xNN, so a name that came
// from the network can neither split a line nor drive the terminal.
//
// Threads: any; spdlog's own lock orders the lines.

#include <cstdio>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>

namespace platform::log {

class TerminalSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Names the lowest level the terminal shows; unset, it shows warnings and errors.
    static constexpr const char* levelVariable = "TARVOLIN_LOG";
    static constexpr spdlog::level::level_enum defaultLevel = spdlog::level::warn;

    // The level `value` names ("trace", "debug", "info", "warning", "error", "critical", "off"), else defaultLevel.
    static spdlog::level::level_enum levelNamed(const char* value);
    // levelNamed() of the environment's TARVOLIN_LOG.
    static spdlog::level::level_enum levelFromEnvironment();
    // The message as the terminal shows it: one line, no control character.
    static std::string oneLine(std::string_view message);

    explicit TerminalSink(std::FILE* stream = stderr);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    std::FILE* stream_;
};

}  // namespace platform::log
