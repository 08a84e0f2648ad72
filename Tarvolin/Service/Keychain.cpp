#include "Tarvolin/Service/Keychain.h"

namespace tarvolin {

namespace {

namespace keyring = platform::keyring;

bool isValidUTF8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        auto byte = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (byte < 0x80) {
            ++index;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        if (index + length > text.size()) return false;
        for (std::size_t next = 1; next < length; ++next) {
            auto continuation = static_cast<unsigned char>(text[index + next]);
            if ((continuation & 0xC0) != 0x80) return false;
            point = (point << 6) | (continuation & 0x3F);
        }
        // Overlong forms, surrogates and points beyond Unicode are not UTF-8.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        index += length;
    }
    return true;
}

}  // namespace

Keychain::ItemQuery Keychain::legacyQuery(std::string_view account) {
    return {std::string(service), std::string(account), std::nullopt};
}

Keychain::ItemQuery Keychain::sharedQuery(std::string_view account) {
    return {std::string(service), std::string(account), std::string(accessGroup)};
}

std::optional<std::string> Keychain::read(const ItemQuery& query) const {
    auto result = keyring_.copy(query);
    if (result.status != keyring::status::success || !result.data) return std::nullopt;
    if (!isValidUTF8(*result.data)) return std::nullopt;
    return result.data;
}

Keychain::Status Keychain::save(const std::string& key, std::string_view account) {
    auto shared = sharedQuery(account);
    Status written = keyring_.update(shared, key);
    if (written == keyring::status::itemNotFound) written = keyring_.add(shared, key);
    if (written != keyring::status::success) return written;
    keyring_.remove(legacyQuery(account));
    return written;
}

Keychain::Status Keychain::status(std::string_view account) const {
    return keyring_.copy(sharedQuery(account)).status;
}

void Keychain::deleteItems(std::string_view account) {
    keyring_.remove(legacyQuery(account));
    keyring_.remove(sharedQuery(account));
}

}  // namespace tarvolin
