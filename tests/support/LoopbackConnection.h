#pragma once

// One accepted connection of a loopback test server, plain or TLS (with the
// shared test certificate). Every wait also watches the server's stop event
// and gives up as soon as the server stops, so no connection outlives it.
//
// Threads: used by the one thread that serves the connection.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

struct ssl_st;

namespace testsupport {

class LoopbackConnection {
public:
    // Takes the socket (closed with the object); `stopFd` becomes readable when the server stops.
    LoopbackConnection(int socket, int stopFd, bool tls);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // The TLS handshake; true at once for a plain connection.
    bool handshake(std::chrono::milliseconds timeout);
    // After a TLS handshake: whether it resumed an earlier session instead of a full exchange.
    bool resumedSession() const;
    // True when bytes can be read now or arrive within `timeout`.
    bool waitReadable(std::chrono::milliseconds timeout) const;
    bool waitWritable(std::chrono::milliseconds timeout) const;
    // Up to `size` bytes; 0 at the end of the stream, -1 on failure or stop.
    ssize_t receive(char* destination, std::size_t size, std::chrono::milliseconds timeout);
    // Some of `data` (at least one byte); -1 on failure or stop.
    ssize_t send(std::string_view data, std::chrono::milliseconds timeout);
    bool sendAll(std::string_view data, std::chrono::milliseconds timeout);
    // Ends TLS with its close_notify, as a host ending a body with the connection does (a cut sends none).
    void closeNotify();
    // Waits `duration` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds duration) const;

    int socket() const { return socket_; }

private:
    bool waitFor(short events, std::chrono::milliseconds timeout) const;
    // Waits for what OpenSSL asked for after a call returned `result`; false to give up.
    bool waitForTls(int result, std::chrono::milliseconds timeout);

    int socket_;
    int stopFd_;
    ssl_st* tls_ = nullptr;
};

}  // namespace testsupport
