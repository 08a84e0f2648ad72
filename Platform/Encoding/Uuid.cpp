#include "Platform/Encoding/Uuid.h"

#include <sys/random.h>
#include <uuid/uuid.h>

namespace platform {

Uuid Uuid::random() {
    Uuid id;
    // One system call per identifier: libuuid's generator makes half a dozen, which shows
    // when a thousand files are chosen at once.
    if (::getrandom(id.bytes.data(), id.bytes.size(), 0) != static_cast<ssize_t>(id.bytes.size())) {
        uuid_generate_random(id.bytes.data());
        return id;
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    return id;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    // uuid_parse wants exactly the 36-character form, terminated.
    if (text.size() != 36) return std::nullopt;
    std::string terminated(text);
    Uuid id;
    if (uuid_parse(terminated.c_str(), id.bytes.data()) != 0) return std::nullopt;
    return id;
}

std::string Uuid::text() const {
    char out[37];
    uuid_unparse_upper(bytes.data(), out);
    return out;
}

}  // namespace platform

std::size_t std::hash<platform::Uuid>::operator()(const platform::Uuid& id) const noexcept {
    std::size_t value = 0;
    for (auto byte : id.bytes) value = value * 131 + byte;
    return value;
}
