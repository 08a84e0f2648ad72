// Any service name round-trips through the host's name codec, and a marked
// local name is always one a Linux folder can hold.

#include "Platform/FileProvider/Host/HostNameCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using platform::fileprovider::HostNameCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto encoded = HostNameCodec::encode(name);
    if (HostNameCodec::decode(encoded) != name) std::abort();
    const auto half = name.size() / 2;
    const auto marked = HostNameCodec::marked(encoded, name.substr(0, half));
    if (marked.size() > HostNameCodec::maximumNameBytes) std::abort();
    (void)HostNameCodec::decode(name);  // any local name, such as one a program creates
    (void)HostNameCodec::isUsable(name);
    return 0;
}
