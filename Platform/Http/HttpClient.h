#pragma once
// HTTP over libcurl. Any thread may call send(); a load borrows a handle from
// the process's pool, whose handles keep their connections, so sequential loads
// reuse a warm connection whichever thread makes them, and every new connection
// resumes the TLS session of the process's shared cache. A stop request ends a
// load in flight at once, even one that no byte moves. Redirects are never
// followed by libcurl: the request's redirect hook decides at every hop.

#include "Platform/Http/Header.h"
#include "Platform/Http/URL.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::http {

// Request body streamed from a byte range of a file: the file at `path`, or,
// when `descriptor` is not -1, that open descriptor, borrowed for the load
// (read at its offsets, so its own position does not move; it must stay open
// until send() returns).
struct FileRange {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int descriptor = -1;
};

struct RedirectHop {
    long status = 0;
    std::string fromURL;
    std::string toURL;  // absolute; empty when the answer had no usable Location
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;  // sent in this order
    std::variant<std::monostate, std::string, FileRange> body;
    // Fails the load when fewer than 1 byte/s move for this long (not a cap on the whole load).
    std::chrono::seconds idleTimeout{60};
    std::chrono::seconds connectTimeout{60};
    // Called for each redirect answer; true follows the hop, false ends the
    // load with the redirect answer itself. Absent: redirects are not followed.
    std::function<bool(const RedirectHop&)> redirectHook;
    // Called once per answer when its headers have arrived, before any of its
    // body: every redirect answer too (before the redirect hook decides on that
    // hop), so a followed chain shows each hop's head and then the final one;
    // 1xx interim answers are skipped. Returning false aborts the load as a
    // transport failure. Lets a caller judge an answer whose body breaks off.
    std::function<bool(long status, const std::vector<Header>& headers)> onResponseHead;
    // Response body goes here as it arrives instead of into Response::body
    // (the bodies of redirect answers too); returning false aborts the load as
    // a transport failure.
    std::function<bool(std::string_view chunk)> onData;
    // Bytes of the request body sent so far.
    std::function<void(std::uint64_t sent)> onUploadProgress;
    // A body gathered into Response::body that would grow past this ends the
    // load at once with BodyTooLargeError, so a flood never fills the memory.
    std::optional<std::size_t> maximumBodyBytes;
    // A stop request ends the load at once: TransportError, Kind::cancelled.
    std::stop_token stop;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the final answer
    std::string body;
    std::string url;  // the address that gave the final answer

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// A load that did not produce an HTTP answer: network failure, time-out,
// cancellation, refused scheme or host.
class TransportError : public std::runtime_error {
public:
    enum class Kind { failed, timedOut, cancelled, refused };
    TransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The limit the JSON APIs set on their answers: far above any real answer.
inline constexpr std::size_t maximumJSONAnswerBytes = std::size_t{8} << 20;

// An answer whose body passed the request's maximumBodyBytes: an HTTP answer
// that no caller can use, not a failure of the network to retry.
class BodyTooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Throws TransportError when there is no HTTP answer, BodyTooLargeError
    // past the body's limit; an exception thrown by one of the request's hooks
    // ends the load and reaches the caller.
    virtual Response send(const Request& request) = 0;
};

// Production client. https always; plain http only to a loopback address.
class CurlHttpClient final : public HttpClient {
public:
    struct Options {
        // A PEM file of the only authorities trusted; empty: the system's. For
        // benchmarks against a loopback service with a certificate of its own.
        std::filesystem::path caFile;
    };

    CurlHttpClient() = default;
    explicit CurlHttpClient(Options options) : options_(std::move(options)) {}
    Response send(const Request& request) override;

private:
    Options options_;
};

}  // namespace platform::http
