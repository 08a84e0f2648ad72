#pragma once
// Facts about this machine for the device description sent when linking:
// host name, hardware model and operating system. Reads files under a root
// folder ("/" in production, a temporary folder in tests). Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SystemInfo {
public:
    explicit SystemInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}

    // PRETTY_HOSTNAME of etc/machine-info, else the kernel's host name.
    std::optional<std::string> hostName() const;
    // sys/class/dmi/id/product_name, else proc/device-tree/model; trimmed.
    std::optional<std::string> hardwareModel() const;
    // NAME and VERSION_ID of etc/os-release (else usr/lib/os-release), e.g.
    // "Debian GNU/Linux 12"; the kernel's name and release when neither exists.
    std::string operatingSystem() const;

    // The value of KEY=value in an os-release style text, unquoted.
    static std::optional<std::string> valueOf(std::string_view text, std::string_view key);

private:
    std::optional<std::string> readTrimmed(const std::filesystem::path& relative) const;
    std::filesystem::path root_;
};

}  // namespace platform
