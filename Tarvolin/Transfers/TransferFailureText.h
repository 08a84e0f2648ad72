#pragma once
// The two texts of a transfer's failure: the error value itself, case and
// payload, for the log (never the upload token), and the French text shown
// to the user. Stateless: any thread.

#include <exception>
#include <string>

namespace tarvolin {

struct TransferFailureText {
    // "APIError.http(503)", "APIError.transport(...)", or the error's own what().
    static std::string forLog(const std::exception_ptr& failure);
    // An APIError's French description, or the error's what().
    static std::string forUser(const std::exception_ptr& failure);
};

}  // namespace tarvolin
