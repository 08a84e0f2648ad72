#pragma once
// Fixed values of the Drive API client.

#include <string>
#include <string_view>

#ifndef TARVOLIN_SERVICE_HOST
#error "TARVOLIN_SERVICE_HOST must be defined by the build"
#endif

namespace vennacor {

// The built-in Drive API root; the application's "serverBaseURL" never reaches the extension.
inline const std::string& apiBaseURL() {
    static const std::string root = std::string("https://") + TARVOLIN_SERVICE_HOST + "/api/v1";
    return root;
}

// Posted on every 401 of the Drive API.
inline constexpr std::string_view driveUnauthorizedNotification = "fr.varnell.Tarvolin.driveUnauthorized";

} // namespace vennacor
