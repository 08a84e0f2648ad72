#pragma once
// A JSON text read as a stream of events (values, keys, the start and end of
// objects and arrays) for documents too large to be worth building whole.
//
// scanEvents() is a fast reader for plain texts, the common case of a service's
// answers and of our own files. It reads only what it can read exactly as the
// JSON library does (the same values, strings, numbers and nesting) and
// declines anything else: a syntax error, a byte-order mark, a NUL byte, a
// number beyond the 64-bit integers or the doubles. parseEvents() is the
// library's own reader, for every text; a declined text goes there with a
// fresh handler, so the two together accept and refuse what the library does.
//
// Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

// Each event returns false to stop the reading. A string or key is valid only during its call.
class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool integer(std::int64_t value) = 0;           // negative whole numbers
    virtual bool unsignedInteger(std::uint64_t value) = 0;  // whole numbers from 0
    virtual bool floating(double value) = 0;                // the others, always finite
    virtual bool string(std::string_view value) = 0;
    virtual bool key(std::string_view name) = 0;
    virtual bool startObject() = 0;
    virtual bool endObject() = 0;
    virtual bool startArray() = 0;
    virtual bool endArray() = 0;
};

enum class ScanOutcome {
    read,      // the whole text, every event taken
    stopped,   // an event returned false
    declined,  // not a text this reader reads: the events so far mean nothing
};

ScanOutcome scanEvents(std::string_view text, JsonEvents& events);

// True when the text is JSON and no event stopped it; else false, with `why` for
// a text that is not JSON.
bool parseEvents(std::string_view text, JsonEvents& events, std::string& why);

}  // namespace platform::json
