#pragma once

// A storage host for pre-signed addresses, on loopback under the name
// "storage.localhost": GET of stored objects with "Range" (open or closed) and
// "If-Range", PUT that stores the body as an object, and scripted faults (a
// status, a connection dropped mid-body, a redirect). What HTTP leaves to a
// host is a Behaviour, settable at any time: which validators it sends, what it
// does with ranges, an object replaced between two requests, a connection
// closed mid-body, bodies ended by the connection's close. Every answer is dated.
// A request that carries the API key ("Authorization" or "X-API-Key") gets 400.
// Connections are kept alive, optionally over TLS and behind network delays.
//
// Threads: one thread per connection, so several are served at once; every
// public member may be called from any thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FakeStorageHost {
public:
    struct Request {
        std::string method;
        std::string path;                            // with the query
        std::map<std::string, std::string> headers;  // names lowercased
        std::size_t bodySize = 0;
        std::optional<std::string> header(const std::string& name) const;
    };

    struct Options {
        bool tls = false;                              // with TestCertificate::shared(); baseURL() then says "https"
        std::chrono::milliseconds connectionDelay{0};  // before a new connection is served
        std::chrono::milliseconds requestDelay{0};     // before each request is answered
        std::chrono::milliseconds keepAliveTimeout{5000};  // idle wait for the next request before closing
        bool keepLog = true;  // off: requests() stays empty, so a long benchmark's host does not grow
    };

    struct Behaviour {
        enum class Validators { both, entityTagOnly, lastModifiedOnly, none };
        enum class Ranges {
            honoured,      // 206 with its Content-Range, "Accept-Ranges: bytes"
            ignored,       // "Range" is not looked at: 200 with the whole body
            refused,       // 416 to any request with "Range"
            refusedWhole,  // 200 with the whole body and "Accept-Ranges: none"
        };
        Validators validators = Validators::both;
        Ranges ranges = Ranges::honoured;
        // An object's Last-Modified is this long before it was stored: an hour makes a strong validator, none a
        // date that another version stored in the same second shares.
        std::chrono::seconds objectAge{3600};
        // Each object becomes replacement() of itself (a new entity tag, dated when replaced) as soon as its first
        // GET is answered, so a second request finds other bytes of the same size.
        bool replacedAfterFirstGet = false;
        // The first GET of each object sends this many bytes of its body, then closes (TLS without close_notify).
        std::optional<std::size_t> closeAfter = std::nullopt;
        // GET answers carry no Content-Length: each body ends with its connection.
        bool closeDelimited = false;
    };
    void behave(const Behaviour& behaviour);
    // What an object holds once replaced: as many bytes, each one changed.
    static std::string replacement(const std::string& bytes);

    FakeStorageHost() : FakeStorageHost(Options{}) {}
    explicit FakeStorageHost(Options options);
    ~FakeStorageHost();
    FakeStorageHost(const FakeStorageHost&) = delete;
    FakeStorageHost& operator=(const FakeStorageHost&) = delete;

    std::string baseURL() const;  // "http://storage.localhost:PORT" (or "https:")
    std::string url(const std::string& path) const { return baseURL() + path; }

    void putObject(const std::string& path, std::string bytes, std::string etag = "\"v1\"");
    std::optional<std::string> object(const std::string& path) const;  // path without query

    // The next `times` requests of `method` to `path` answer `status` with an empty body.
    void failWith(const std::string& method, const std::string& path, int status, int times = 1);
    // The next `times` GETs of `path` send the headers and `bytes` of the body, then close.
    void dropAfter(const std::string& path, std::size_t bytes, int times = 1);
    // The next GET of `path` (after `skip` others) sends the headers and `bytes` of the body,
    // then holds the rest until releaseHeld(), or until its client goes away (abandonedAnswers()).
    void holdAfter(const std::string& path, std::size_t bytes, int skip = 0);
    void releaseHeld();
    std::size_t abandonedAnswers() const;  // held answers whose client left before the end of the hold
    // Every request to `path` answers 302 to `location`.
    void redirect(const std::string& path, std::string location);

    std::vector<Request> requests() const;
    std::size_t count(const std::string& method, const std::string& path) const;
    std::size_t connectionCount() const;                   // connections accepted so far
    std::size_t bytesSent() const;                         // body bytes sent so far, over all answers
    std::size_t bytesSent(const std::string& path) const;  // the same for one object (path without query)

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
