#pragma once
// The addresses the views hand to the browser, and the check each one passes
// before it is opened: the service's own web pages are https on its built-in
// host; a share link from the service is opened only when it is an https
// address with a host. Anything else is never opened.
//
// Threads: any thread (pure functions).

#include <string>
#include <string_view>

namespace tarvolin {

class ServiceAddresses {
public:
    // "https://" + the built-in host + path (path starts with "/").
    static std::string webPage(std::string_view path);
    // An https address on exactly the built-in host, without user information.
    static bool isServiceWebPage(std::string_view address);
    // An https address with a host and without user information.
    static bool isOpenableShareLink(std::string_view address);
};

}  // namespace tarvolin
