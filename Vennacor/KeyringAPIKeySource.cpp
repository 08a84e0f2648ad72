#include "Vennacor/KeyringAPIKeySource.h"

#include <vector>

#include "Platform/Log/Log.h"

namespace vennacor {

namespace keyring = platform::keyring;

namespace {

keyring::ItemQuery sharedQuery() {
    return {KeyringAPIKeySource::service, KeyringAPIKeySource::account, std::string(KeyringAPIKeySource::accessGroup)};
}

keyring::ItemQuery queryWithoutGroup() {
    return {KeyringAPIKeySource::service, KeyringAPIKeySource::account, std::nullopt};
}

bool isValidUTF8(const std::string& text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (index + extra >= text.size()) return false;
        for (std::size_t offset = 1; offset <= extra; ++offset) {
            const auto next = static_cast<unsigned char>(text[index + offset]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += extra + 1;
    }
    return true;
}

std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char character : text) {
        if (character == '"' || character == '\\') result.push_back('\\');
        result.push_back(character);
    }
    return result + "\"";
}

} // namespace

KeyringAPIKeySource::KeyringAPIKeySource(std::shared_ptr<keyring::Keyring> keyring) : keyring_(std::move(keyring)) {}

std::optional<std::string> KeyringAPIKeySource::loadAPIKey() {
    auto result = keyring_->copy(sharedQuery());
    if (result.status != keyring::status::success) {
        result = keyring_->copy(queryWithoutGroup());
    }
    if (result.status == keyring::status::success && result.data) {
        if (!isValidUTF8(*result.data)) {
            return std::nullopt;
        }
        return std::move(result.data);
    }
    auto log = platform::log::logger("drive");
    log->error("Keychain read failed: {}", result.status);
    if (log->should_log(spdlog::level::err)) {
        log->error("Visible keychain groups: {}", visibleKeychainGroups());
    }
    return std::nullopt;
}

// The keyring layer has no listing call, so the items shown are those of the
// two kinds this reader knows: the shared item and the item without group.
std::string KeyringAPIKeySource::visibleKeychainGroups() {
    std::vector<std::string> descriptions;
    keyring::Status status = keyring::status::itemNotFound;
    for (const auto& query : {sharedQuery(), queryWithoutGroup()}) {
        const auto result = keyring_->copy(query);
        if (result.status == keyring::status::success) {
            status = keyring::status::success;
            descriptions.push_back(describeKeychainItem(query.service, query.accessGroup));
        } else if (status != keyring::status::success && result.status != keyring::status::itemNotFound) {
            status = result.status;
        }
    }
    std::string list;
    for (const auto& description : descriptions) {
        if (!list.empty()) list += ", ";
        list += quoted(description);
    }
    return "status=" + std::to_string(status) + " items=[" + list + "]";
}

std::string KeyringAPIKeySource::describeKeychainItem(const std::optional<std::string>& service,
                                                       const std::optional<std::string>& accessGroup) {
    return service.value_or("?") + "@" + accessGroup.value_or("?");
}

} // namespace vennacor
