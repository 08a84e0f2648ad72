#pragma once
// A build without a real service (its built-in host the placeholder
// "tarvolin.example") runs on the local service of this machine: both
// programs follow the application's "serverBaseURL" there, and only to an
// http root on a loopback address. Plain functions: any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

inline constexpr std::string_view placeholderServiceHost = "tarvolin.example";

// The local service's API root named in the application's settings file,
// when `builtInHost` is the placeholder and the root is http on loopback.
std::optional<std::string> localServiceRoot(std::string_view builtInHost, const std::filesystem::path& appSettings);
// The address of `path` at the origin of `root` (scheme, host and port).
std::string atOriginOf(std::string_view root, std::string_view path);

}  // namespace platform::http
