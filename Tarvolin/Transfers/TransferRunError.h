#pragma once
// A transfer that cannot go on because of what it was given rather than a
// failed call: a file size that is negative, a creation answer that lists
// fewer files than were sent, a chunk size below one byte, a byte count from
// the service that is negative or stops moving. what() is the French text
// shown to the user. Any thread.

#include <stdexcept>

namespace tarvolin {

class TransferRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tarvolin
