#pragma once
// One spdlog logger per category, all under the subsystem the program sets.
// Information lines and above go to the session's journal when it is present;
// the terminal (standard error) gets warnings and errors, one line each, or
// every line from the level that TARVOLIN_LOG names (TARVOLIN_LOG=debug shows
// everything; see TerminalSink). Never pass a secret (API key, upload token)
// to a logger.

#include <memory>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// Set once by each program, before its first line: the journal's identifier
// and the prefix of every logger's name. Loggers made before keep their name.
void setSubsystem(std::string_view subsystem);

// The logger of a category ("api", "auth", "drive", "login", "transfer", "update").
// Thread-safe; the same logger is returned for the same category.
std::shared_ptr<spdlog::logger> logger(std::string_view category);

struct CapturedLine {
    std::string category;
    spdlog::level::level_enum level;
    std::string message;
};

// Test sink: while alive, every line of every category is also kept here.
class CapturingSink {
public:
    CapturingSink();
    ~CapturingSink();
    CapturingSink(const CapturingSink&) = delete;
    CapturingSink& operator=(const CapturingSink&) = delete;

    std::vector<CapturedLine> lines() const;
    bool contains(std::string_view text) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace platform::log
