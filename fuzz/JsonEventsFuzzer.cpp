// The fast JSON event reader against the library's on arbitrary text: what the
// fast one reads, the library must accept with the very same events.

#include "Platform/Json/JsonEvents.h"
#include "tests/support/JsonEventRecorder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using Recorder = testsupport::JsonEventRecorder;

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
