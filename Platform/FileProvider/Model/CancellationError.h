#pragma once
// Thrown by work that stops because its stop token fired (a cancelled wait or
// sleep). The extension answers it as the Cocoa "user cancelled" error, 3072.

#include <stdexcept>

namespace platform::fileprovider {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

}  // namespace platform::fileprovider
