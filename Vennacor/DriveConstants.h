#pragma once
// Fixed values of the Drive API client.

#include "Contract/TarvolinContract.h"
#include "Platform/Http/LocalService.h"
#include "Platform/Settings/Settings.h"

#include <string>

#ifndef TARVOLIN_SERVICE_HOST
#error "TARVOLIN_SERVICE_HOST must be defined by the build"
#endif

namespace vennacor {

// The built-in Drive API root. The application's "serverBaseURL" never reaches
// the extension, except in a build whose host is the placeholder: there the
// Drive follows the application to the local service, and only to an http
// root on this machine.
inline const std::string& apiBaseURL() {
    static const std::string root =
        platform::http::localServiceRoot(TARVOLIN_SERVICE_HOST,
                                         platform::Settings::defaultFile(contract::applicationName))
            .value_or(std::string("https://") + TARVOLIN_SERVICE_HOST + "/api/v1");
    return root;
}

}  // namespace vennacor
