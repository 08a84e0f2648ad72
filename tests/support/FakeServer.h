#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for tests: route modules register handlers,
// every request is logged for assertions, and scripted faults stand in for a
// misbehaving network or service.
//
// Threads: the server answers on its own pool of threads. Every public member may be
// called from any thread; handlers run on the server's threads and must guard the
// state they share with the test.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the client sent it.
struct RecordedRequest {
    std::string method;
    std::string path;                                // as sent, without the query, not percent-decoded
    std::string query;                               // raw text after "?", empty when there is none
    std::multimap<std::string, std::string> params;  // decoded query items
    HeaderList headers;                              // in the order received, names as sent
    std::string body;                                // the first FakeServerOptions::loggedBodyLimit bytes
    std::size_t bodySize = 0;                        // the whole body's size
    bool bodyComplete = true;                        // false when the client stopped sending mid-body

    // First value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerNames() const;
    std::optional<std::string> param(const std::string& name) const;
};

// What a route handler sees. `matches` holds the route pattern's capture groups.
struct ServedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::multimap<std::string, std::string> params;
    HeaderList headers;
    std::vector<std::string> matches;
    std::string body;  // whole body; empty for streaming routes, which read it themselves

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(const std::string& name) const;
};

// What a route handler answers.
struct Reply {
    int status = 200;
    HeaderList headers;
    std::string body;
    std::string contentType = "application/json";

    static Reply json(int status, std::string body);
    static Reply empty(int status);
};

// Hands the body of a streaming route to `sink` piece by piece; false when the
// client stopped sending or the sink refused a piece.
using BodyReader = std::function<bool(const std::function<bool(std::string_view)>& sink)>;

using Handler = std::function<Reply(const ServedRequest&)>;
using StreamingHandler = std::function<Reply(const ServedRequest&, const BodyReader&)>;

// Which paths a fault applies to: an exact path, or a regular expression matching the whole path.
struct PathMatch {
    std::string text;
    bool isRegex = false;

    PathMatch(std::string exactPath) : text(std::move(exactPath)) {}
    PathMatch(const char* exactPath) : text(exactPath) {}
    static PathMatch regex(std::string pattern);
};

// A scripted misbehaviour, applied instead of (or, for a delay, before) the route.
class Fault {
public:
    enum class Kind { status, drop, delay, redirect };

    // Answers `code` with this body and these headers (e.g. 429 with "Retry-After"); the body
    // is labelled application/json unless the headers name another Content-Type.
    static Fault status(int code, std::string body = {}, HeaderList headers = {});
    // Reads the request, then closes the connection without answering.
    static Fault drop();
    // Waits after reading the body (before a streaming route reads it), then lets the route
    // answer; a stopping server cuts the wait short and drops the connection.
    static Fault delay(std::chrono::milliseconds duration);
    // Answers `code` with "Location" = `location` and an empty body.
    static Fault redirect(int code, std::string location);

    Fault times(int count) const;  // applies to the next `count` matching requests (default 1)
    Fault always() const;          // applies to every matching request from now on

    Kind kind() const { return kind_; }
    int statusCode() const { return status_; }
    const std::string& body() const { return body_; }
    const HeaderList& headers() const { return headers_; }
    std::chrono::milliseconds delayDuration() const { return delay_; }
    std::optional<int> remaining() const { return remaining_; }  // absent: always

private:
    Kind kind_ = Kind::status;
    int status_ = 0;
    std::string body_;
    HeaderList headers_;
    std::chrono::milliseconds delay_{0};
    std::optional<int> remaining_ = 1;
};

struct FakeServerOptions {
    // Name used in baseURL() in place of 127.0.0.1, e.g. "storage.localhost"
    // (curl resolves every *.localhost name to loopback).
    std::string hostAlias{};
    // Bytes of each request body kept in the log; the size is always kept.
    std::size_t loggedBodyLimit = 64 * 1024;
    // TLS with TestCertificate::shared(); baseURL() then says "https".
    bool tls = false;
    // Stand for a real network: a wait before each new connection is served (its
    // handshakes) and before each request is read (its round trip).
    std::chrono::milliseconds connectionDelay{0};
    std::chrono::milliseconds requestDelay{0};
    // How long a kept-alive connection may wait for its next request before the server closes it.
    std::chrono::milliseconds keepAliveTimeout{5000};
    // Off: requests() stays empty, so a long benchmark's server does not grow.
    bool keepLog = true;
};

// TLS handshakes a loopback server completed: in full, or resuming a session it issued.
struct HandshakeCounts {
    std::size_t full = 0;
    std::size_t resumed = 0;
};

class FakeServer {
public:
    explicit FakeServer(FakeServerOptions options = {});
    ~FakeServer();  // stops the server
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const;
    std::string host() const;             // the alias, or 127.0.0.1
    std::string baseURL() const;          // "http://HOST:PORT" (or "https:"), no trailing "/"
    std::size_t connectionCount() const;  // connections accepted so far
    HandshakeCounts handshakes() const;

    // Routes: the method ("GET" also serves "HEAD") and a regular expression that must match
    // the whole raw path. A route registered later wins over an earlier one that also matches.
    // Unrouted requests get 404 with an empty body.
    void handle(std::string method, std::string pathPattern, Handler handler);
    void handleStreaming(std::string method, std::string pathPattern, StreamingHandler handler);

    // Faults are kept in the order added; a request takes the first one matching its method
    // ("*" matches any) and path. Each use counts down its remaining number.
    void addFault(std::string method, PathMatch path, Fault fault);
    void clearFaults();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view path) const;
    void clearLog();
    void setLoggedBodyLimit(std::size_t bytes);

    // Closes the listening socket and every connection; waits for handlers to return.
    // Idempotent; later requests fail to connect.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
