#pragma once
// What a save's failed send means. Most failures are worth trying again: no
// connection, no answer in time, a server error (5xx but 507), 408, 429 (after
// the wait it asks), a refused or missing key (the application signs out and
// the saves are moved aside then). Any other refusal is final for that
// version, with the reason the user is told, in French: no room (402, 413,
// 507), no right to write (403, a protected folder), the folder gone (404), a
// name taken by a folder (409), a request the service will never take (400...).
// Plain value: any thread.

#include "Platform/FileProvider/Model/ProviderError.h"

#include <chrono>
#include <optional>
#include <string>

namespace platform::fileprovider {

struct HostSendFailure {
    bool final = false;
    std::string reason;                              // when final
    std::optional<std::chrono::seconds> retryAfter;  // when the service asked for a wait

    // From the extension's error; none (an answer without its item) is tried again.
    static HostSendFailure of(const std::optional<ProviderError>& failure);
};

}  // namespace platform::fileprovider
