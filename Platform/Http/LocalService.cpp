#include "Platform/Http/LocalService.h"

#include "Platform/Http/URL.h"
#include "Platform/Settings/Settings.h"

namespace platform::http {

std::optional<std::string> localServiceRoot(std::string_view builtInHost, const std::filesystem::path& appSettings) {
    if (builtInHost != placeholderServiceHost) return std::nullopt;
    try {
        const Settings settings(appSettings);
        auto chosen = settings.string("serverBaseURL");
        auto parts = chosen ? parseURL(*chosen) : std::nullopt;
        if (parts && parts->scheme == "http" && isLoopbackHost(parts->host)) return chosen;
    } catch (const std::exception&) {
        // An unreadable settings file names no local service.
    }
    return std::nullopt;
}

std::string atOriginOf(std::string_view root, std::string_view path) {
    const auto parts = parseURL(root);
    if (!parts) return std::string(path);
    // libcurl keeps the brackets of a literal IPv6 host; a bare one gets them.
    const bool bareIPv6 = parts->host.find(':') != std::string::npos && !parts->host.starts_with('[');
    const auto host = bareIPv6 ? "[" + parts->host + "]" : parts->host;
    return parts->scheme + "://" + host + ":" + std::to_string(parts->port) + std::string(path);
}

}  // namespace platform::http
