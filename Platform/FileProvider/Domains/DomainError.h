#pragma once
// A failure of the domain registry: an unreadable or unwritable registry, a
// malformed domain, a domain that is not registered. what() is a French text
// fit to show the user.

#include <stdexcept>

namespace platform::fileprovider {

class DomainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform::fileprovider
