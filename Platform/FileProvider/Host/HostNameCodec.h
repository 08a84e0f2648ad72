#pragma once
// Turns names from the service into names a Linux folder can hold, and back.
// Unsafe characters and names take stand-ins: "/" is "／" (U+FF0F), NUL is
// "␀" (U+2400), the whole names "." and ".." are "．" and "．．" (U+FF0E), the
// empty name is "∅" (U+2205). A literal stand-in or quote "‛" (U+201B) in a
// service name is quoted with "‛", so decode(encode(name)) == name always.
// A quote followed by an ASCII letter, digit, "_" or "-" is a marker that
// tells apart two items of one name in a folder ("a‛42.txt"); decode drops it.
// Names longer than 255 bytes are shortened and marked; only the host's tree
// knows their full service name. Pure functions: any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::fileprovider {

struct HostNameCodec {
    static constexpr std::size_t maximumNameBytes = 255;

    // The reversible local form of a service name (may exceed 255 bytes).
    static std::string encode(std::string_view serviceName);
    // The service name of a local name: stand-ins restored, quotes and markers dropped.
    static std::string decode(std::string_view localName);
    // A local form of `encodedName` marked with `tag` (folded to ASCII letters and
    // digits), before the extension, shortened to fit in 255 bytes.
    static std::string marked(std::string_view encodedName, std::string_view tag);
    // Whether a local name can be used as is: at most 255 bytes, no "/", no NUL,
    // not empty, ".", "..".
    static bool isUsable(std::string_view localName);
};

}  // namespace platform::fileprovider
