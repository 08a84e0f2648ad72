/*
 * Hands out one logger per category from a registry shared by the whole process. The loggers write
 * to a single distributing sink, to which the terminal, the journal and captures are attached, so
 * attaching or detaching one also affects loggers made earlier. The registry's mutex guards the
 * logger map and the subsystem; the distributing sink locks itself.
 */
#include "Platform/Log/Log.h"

#include "Platform/Log/TerminalSink.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>
#ifdef TARVOLIN_HAVE_SYSTEMD
#include <spdlog/sinks/systemd_sink.h>
#endif

namespace platform::log {

namespace {

// The session's journal when it is there; null otherwise.
std::shared_ptr<spdlog::sinks::sink> makeJournal([[maybe_unused]] const std::string& subsystem) {
#ifdef TARVOLIN_HAVE_SYSTEMD
    if (std::filesystem::exists("/run/systemd/journal/socket"))
        return std::make_shared<spdlog::sinks::systemd_sink_mt>(subsystem);
#endif
    return nullptr;
}

// Member order matters: `journal` is built from `subsystem`, which is still empty at that point.
struct Registry {
    std::mutex mutex;
    std::string subsystem;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<TerminalSink> terminal = std::make_shared<TerminalSink>();
    std::shared_ptr<spdlog::sinks::sink> journal = makeJournal(subsystem);
    // Information lines are kept for the journal (and for captures); lower ones only when the terminal asks for them.
    spdlog::level::level_enum loggerLevel = spdlog::level::info;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    Registry() {
        const auto terminalLevel = TerminalSink::levelFromEnvironment();
        terminal->set_level(terminalLevel);
        // The lower level wins: a terminal at warning still leaves loggers at info for the
        // journal, while a terminal at debug brings them down to debug.
        loggerLevel = std::min(spdlog::level::info, terminalLevel);
        sinks->add_sink(terminal);
        if (journal) sinks->add_sink(journal);
    }
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static logger user
    return *instance;
}

// The logger name carries the subsystem, the category is kept apart for captures.
std::string categoryOf(const std::string& loggerName) {
    // "app:auth" gives "auth"; a name without a colon is returned whole.
    auto colon = loggerName.rfind(':');
    return colon == std::string::npos ? loggerName : loggerName.substr(colon + 1);
}

}  // namespace

void setSubsystem(std::string_view subsystem) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.subsystem = subsystem;
    // The journal's identifier is fixed when its sink is built, so a new subsystem needs a new
    // sink in place of the old one.
    if (shared.journal) shared.sinks->remove_sink(shared.journal);
    shared.journal = makeJournal(shared.subsystem);
    if (shared.journal) shared.sinks->add_sink(shared.journal);
}

std::shared_ptr<spdlog::logger> logger(std::string_view category) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (auto it = shared.loggers.find(category); it != shared.loggers.end()) return it->second;
    // Only the logger's name carries the subsystem. The map's key is the bare category, so a
    // logger made before setSubsystem is still found.
    const std::string name =
        shared.subsystem.empty() ? std::string(category) : shared.subsystem + ":" + std::string(category);
    auto created = std::make_shared<spdlog::logger>(name, shared.sinks);
    created->set_level(shared.loggerLevel);
    // Errors are flushed at once.
    created->flush_on(spdlog::level::err);
    shared.loggers.emplace(std::string(category), created);
    return created;
}

class CapturingSink::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedLine> captured() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    // The base class already holds mutex_ when it calls this, so locking here would deadlock. The
    // message only views its text, hence the copies.
    void sink_it_(const spdlog::details::log_msg& message) override {
        lines_.push_back({categoryOf(std::string(message.logger_name.begin(), message.logger_name.end())),
                          message.level, std::string(message.payload.begin(), message.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<CapturedLine> lines_;
};

CapturingSink::CapturingSink() : sink_(std::make_shared<Sink>()) {
    // The sink accepts everything, but a logger filters first: at info, its debug lines do not
    // arrive here.
    sink_->set_level(spdlog::level::trace);
    registry().sinks->add_sink(sink_);
}

CapturingSink::~CapturingSink() { registry().sinks->remove_sink(sink_); }

std::vector<CapturedLine> CapturingSink::lines() const { return sink_->captured(); }

bool CapturingSink::contains(std::string_view text) const {
    // Searches a copy, so logging can go on meanwhile.
    auto lines = sink_->captured();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const CapturedLine& line) { return line.message.find(text) != std::string::npos; });
}

void CapturingSink::clear() { sink_->reset(); }

}  // namespace platform::log
