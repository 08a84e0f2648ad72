#pragma once
// The process's pool of libcurl handles. Each pooled handle is an easy handle
// with a multi handle of its own, which keeps the handle's connections between
// loads; a load borrows one for its exchange and gives it back, so the next
// load, on whichever thread, reuses the connection it left. A borrower gets
// the handle that last spoke to the same origin when one is idle. The multi
// handle lets another thread wake a load at once (a stop request).
//
// Threads: any thread; a borrowed handle belongs to its borrower alone until
// it is given back.

#include <curl/curl.h>
#include <memory>
#include <string>
#include <string_view>

namespace platform::http {

// Idle handles the pool keeps, and idle connections each of them keeps.
inline constexpr std::size_t pooledHandles = 16;
inline constexpr long connectionsPerHandle = 4;

class PooledHandle {
public:
    struct Handles;

    explicit PooledHandle(std::unique_ptr<Handles> handles);
    ~PooledHandle();  // gives the handle back
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;

    // Reset to libcurl's defaults, joined to the process's share.
    CURL* easy() const;
    CURLM* multi() const;

private:
    std::unique_ptr<Handles> handles_;
};

// A handle for a load to `origin` (scheme, host and port).
PooledHandle borrowHandle(std::string_view origin);

}  // namespace platform::http
