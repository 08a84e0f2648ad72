// The fast JSON event reader against the library's on arbitrary text: what the
// fast one reads, the library must accept with the very same events.

#include "Platform/Json/JsonEvents.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Every event with its value, the doubles by their bits.
class Recorder final : public platform::json::JsonEvents {
public:
    std::string log;

    bool null() override { return note('n', ""); }
    bool boolean(bool value) override { return note('b', value ? "1" : "0"); }
    bool integer(std::int64_t value) override { return note('i', std::to_string(value)); }
    bool unsignedInteger(std::uint64_t value) override { return note('u', std::to_string(value)); }
    bool floating(double value) override {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return note('f', std::to_string(bits));
    }
    bool string(std::string_view value) override { return note('s', value); }
    bool key(std::string_view name) override { return note('k', name); }
    bool startObject() override { return note('{', ""); }
    bool endObject() override { return note('}', ""); }
    bool startArray() override { return note('[', ""); }
    bool endArray() override { return note(']', ""); }

private:
    bool note(char kind, std::string_view value) {
        log += kind;
        log += std::to_string(value.size());
        log += ':';
        log += value;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Recorder fast;
    const auto outcome = platform::json::scanEvents(text, fast);
    if (outcome == platform::json::ScanOutcome::stopped) std::abort();  // the recorder never stops
    Recorder library;
    std::string why;
    const bool parsed = platform::json::parseEvents(text, library, why);
    if (outcome == platform::json::ScanOutcome::read && (!parsed || fast.log != library.log)) std::abort();
    return 0;
}
