/*
 * Serves stored objects over HTTP/1.1 on a loopback port, with faults, redirects, validators and
 * range handling that a test can change while it runs. One thread accepts connections and gives
 * each its own thread, which reads a request, lets answer() choose the outcome and loops for the
 * next. answer() copies what it needs from the shared State under the mutex and sends without
 * holding it, so a slow or held client does not block the others. Stopping signals one event
 * descriptor, which the accept loop polls and each connection is given.
 */
#include "tests/support/FakeStorageHost.h"

#include "tests/support/LoopbackConnection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// The limit given to the handshake and to each receive and send, so a stalled client ends its own
// connection thread instead of occupying it for good.
constexpr std::chrono::milliseconds kIoTimeout{30000};
// Large bodies leave in pieces so that bytesSent() follows what the client took.
constexpr std::size_t kSendPiece = 256 * 1024;

// Replacing an object assigns a new value with a new pointer; the old bytes are never edited, so
// an answer already under way finishes with the content it began with.
struct StoredObject {
    // Shared, so answering a large object copies nothing.
    std::shared_ptr<const std::string> bytes;
    // Kept as it goes on the wire, quotes included, because If-Range is compared with it as text.
    std::string etag;
    std::time_t modified = 0;
};

// A non-zero status answers with that code and no body; status 0 cuts or holds a GET's body after
// dropAfter bytes. Used-up entries stay in the list with remaining at 0 and are passed over.
struct ScriptedFault {
    std::string method;
    std::string path;
    int status = 0;  // 0: a drop, or a hold
    // Counted from the start of the body being sent: for a range that begins at 200, a value of
    // 100 stops after the object's byte 299.
    std::size_t dropAfter = 0;
    int remaining = 1;
    bool hold = false;  // the rest of the body waits for a release instead of a close
    int skip = 0;       // matching requests let through before this one
};

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An IMF-fixdate, written without the locale.
std::string httpDate(std::time_t time) {
    // Indexed by tm_wday, where 0 is Sunday, and by tm_mon, where 0 is January, so the order is
    // fixed. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::time_t now() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

std::string statusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    // Clients act on the number, so a scripted code such as 503 needs no phrase of its own.
    default: return "Status";
    }
}

// "bytes=FIRST-" or "bytes=FIRST-LAST"; nullopt for any other form.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> parseRange(const std::string& value) {
    if (!value.starts_with("bytes=")) return std::nullopt;
    const auto dash = value.find('-', 6);
    // A dash right after "bytes=" is the suffix form, such as "bytes=-500". It gives nullopt, and
    // the caller then serves the whole object.
    if (dash == std::string::npos || dash == 6) return std::nullopt;
    try {
        // For "bytes=200-299" the dash is at index 9, so the three characters from index 6 give
        // 200 and the rest gives 299. stoul throws when there are no digits or the number is too
        // large, which also ends as nullopt.
        const std::size_t first = std::stoul(value.substr(6, dash - 6));
        if (dash + 1 == value.size()) return std::pair{first, std::optional<std::size_t>{}};
        const std::size_t last = std::stoul(value.substr(dash + 1));
        if (last < first) return std::nullopt;
        return std::pair{first, std::optional<std::size_t>{last}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

struct FakeStorageHost::State {
    using Validators = Behaviour::Validators;
    using Ranges = Behaviour::Ranges;

    // The options, the descriptors and the port are set by the constructor before the acceptor
    // thread starts and are only read while threads run, so they need no lock.
    Options options;
    mutable std::mutex mutex;
    Behaviour behaviour;  // guarded by mutex
    // The objects, faults, redirects and log are also touched only under the mutex.
    std::map<std::string, StoredObject> objects;
    std::map<std::string, std::size_t> gets;  // GETs answered, by path; guarded by mutex
    std::size_t replacements = 0;             // guarded by mutex
    std::vector<ScriptedFault> faults;
    std::map<std::string, std::string> redirects;
    std::vector<Request> log;
    int listener = -1;
    int port = 0;
    int stopFd = -1;
    std::thread acceptor;
    std::list<std::thread> connections;  // guarded by mutex
    std::atomic<std::size_t> connectionCount{0};
    std::atomic<std::size_t> bytesSent{0};
    std::map<std::string, std::size_t> bytesSentByPath;  // guarded by mutex
    std::condition_variable heldChanged;
    bool released = false;  // guarded by mutex
    // Counts held answers whose client left before the release, including one that left before the
    // hold point was reached.
    std::atomic<std::size_t> abandoned{0};

    void accept();
    void serve(int socket);
    // False when the connection must close after this answer.
    bool answer(LoopbackConnection& connection, const Request& request, const std::string& body);
    // A GET of `object`, answered as `behaviour` says; false when the connection must close after it.
    bool answerGet(LoopbackConnection& connection, const Request& request, const std::string& path,
                   const StoredObject& object, const Behaviour& behaviour, bool firstGet,
                   const std::optional<ScriptedFault>& fault);
    // Sends `content` in pieces, counting them; false when the client went away.
    bool sendBody(LoopbackConnection& connection, const std::string& path, std::string_view content);
    // Under the lock: the answer to the first GET of `path` leaves the object replaced for the next requests.
    void replaceAfterAnswer(const std::string& path);
    // True once released; false when the client went away or the host stops first.
    bool waitForRelease(const LoopbackConnection& connection);
};

std::optional<std::string> FakeStorageHost::Request::header(const std::string& name) const {
    // serve() stores names in lower case, so the name asked for is lowered as well.
    const auto found = headers.find(lower(name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

FakeStorageHost::FakeStorageHost(Options options) : state_(std::make_shared<State>()) {
    state_->options = options;
    // One write makes this descriptor readable, and since nothing here reads it back it stays so:
    // a single signal reaches every poller.
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC);
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(state_->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads back
    // which. Several hosts can therefore run at once.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 64) != 0) {
        throw std::runtime_error("storage host cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    state_->port = ntohs(address.sin_port);
    // Started last, because accept() reads the fields set above without a lock. The raw pointer
    // stays valid since the destructor joins this thread before the state can go.
    state_->acceptor = std::thread([state = state_.get()] { state->accept(); });
}

FakeStorageHost::~FakeStorageHost() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
    // Wakes answers waiting in a hold; their threads are joined below, and a hold must not keep
    // that waiting.
    releaseHeld();
    if (state_->acceptor.joinable()) state_->acceptor.join();
    // The acceptor has ended: no connection thread is added any more.
    for (auto& connection : state_->connections) connection.join();
    ::close(state_->listener);
    ::close(state_->stopFd);
}

std::string FakeStorageHost::baseURL() const {
    return (state_->options.tls ? "https://storage.localhost:" : "http://storage.localhost:") +
           std::to_string(state_->port);
}

void FakeStorageHost::putObject(const std::string& path, std::string bytes, std::string etag) {
    std::lock_guard lock(state_->mutex);
    // The age is applied when the object is stored, so behave() must be called before putObject()
    // for objectAge to show in Last-Modified.
    const auto stored = now() - static_cast<std::time_t>(state_->behaviour.objectAge.count());
    state_->objects[path] =
        StoredObject{std::make_shared<const std::string>(std::move(bytes)), std::move(etag), stored};
}

void FakeStorageHost::behave(const Behaviour& behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->behaviour = behaviour;
}

// Keeps the length and changes every byte, because XOR with a non-zero mask never gives the same
// value: 0x41 becomes 0x1B. A client that joins old and new parts thus gets the right size but
// wrong content. Applying it twice restores the original.
std::string FakeStorageHost::replacement(const std::string& bytes) {
    std::string replaced(bytes);
    for (auto& byte : replaced) byte = static_cast<char>(static_cast<unsigned char>(byte) ^ 0x5A);
    return replaced;
}

void FakeStorageHost::State::replaceAfterAnswer(const std::string& path) {
    // The path must already be stored; otherwise operator[] would insert an entry with null bytes,
    // which the next line dereferences. The counter is shared by all paths, so each replacement
    // gets a fresh tag: "replaced-1", then "replaced-2".
    auto& object = objects[path];
    object = StoredObject{std::make_shared<const std::string>(replacement(*object.bytes)),
                          "\"replaced-" + std::to_string(++replacements) + "\"", now()};
}

std::optional<std::string> FakeStorageHost::object(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->objects.find(path);
    if (found == state_->objects.end()) return std::nullopt;
    return *found->second.bytes;
}

void FakeStorageHost::failWith(const std::string& method, const std::string& path, int status, int times) {
    std::lock_guard lock(state_->mutex);
    // The status must not be 0, which marks a cut or a hold.
    state_->faults.push_back({method, path, status, 0, times});
}

void FakeStorageHost::dropAfter(const std::string& path, std::size_t bytes, int times) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back({"GET", path, 0, bytes, times});
}

void FakeStorageHost::holdAfter(const std::string& path, std::size_t bytes, int skip) {
    std::lock_guard lock(state_->mutex);
    // A release stays in force once given, so it is withdrawn here; otherwise the new hold would
    // let its answer through at once.
    state_->released = false;
    state_->faults.push_back({"GET", path, 0, bytes, 1, true, skip});
}

void FakeStorageHost::releaseHeld() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->heldChanged.notify_all();
}

std::size_t FakeStorageHost::abandonedAnswers() const { return state_->abandoned; }

// Alternates between two things that cannot be waited on together: the condition variable for 20
// ms, then a glance at the socket. A client that leaves is thus noticed within about 20 ms, and
// the mutex is free during both waits.
bool FakeStorageHost::State::waitForRelease(const LoopbackConnection& connection) {
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (heldChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return released; })) return true;
        }
        // Nothing is expected from the client now: readable means it closed the connection.
        if (connection.waitReadable(std::chrono::milliseconds(0))) {
            ++abandoned;
            return false;
        }
    }
}

void FakeStorageHost::redirect(const std::string& path, std::string location) {
    std::lock_guard lock(state_->mutex);
    state_->redirects[path] = std::move(location);
}

std::vector<FakeStorageHost::Request> FakeStorageHost::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::size_t FakeStorageHost::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(), [&](const Request& request) {
        // The log keeps the query, so it is cut off here: "/a?x=1" counts for "/a". Without a "?"
        // find gives npos and substr keeps the whole path.
        return request.method == method && request.path.substr(0, request.path.find('?')) == path;
    }));
}

std::size_t FakeStorageHost::connectionCount() const { return state_->connectionCount; }

std::size_t FakeStorageHost::bytesSent() const { return state_->bytesSent; }

std::size_t FakeStorageHost::bytesSent(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->bytesSentByPath.find(path);
    return found == state_->bytesSentByPath.end() ? 0 : found->second;
}

void FakeStorageHost::State::accept() {
    for (;;) {
        // Rebuilt on each turn, so after an interrupted poll both revents are still 0 and the loop
        // simply goes round again.
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Checked before the listener, so a connection that arrives together with the stop signal
        // is not taken on.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connectionCount;
        std::lock_guard lock(mutex);
        // Finished threads stay in this list until the destructor joins them.
        connections.emplace_back([this, connection] { serve(connection); });
    }
}

// Runs on the connection's own thread until the client closes, a timeout passes or an answer ends
// the connection. Each return here closes down this connection only.
void FakeStorageHost::State::serve(int socket) {
    LoopbackConnection connection(socket, stopFd, options.tls);
    if (!connection.pause(options.connectionDelay) || !connection.handshake(kIoTimeout)) return;
    std::string data;  // received and not yet used: the next request may have begun
    char buffer[65536];
    const auto receiveMore = [&](std::chrono::milliseconds timeout) {
        const ssize_t got = connection.receive(buffer, sizeof buffer, timeout);
        if (got <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    for (;;) {
        // The keep-alive wait applies only between requests; bytes left over from the last read
        // already belong to the next one.
        if (data.empty() && !connection.waitReadable(options.keepAliveTimeout)) return;
        std::size_t headerEnd;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore(kIoTimeout)) return;
        }
        Request request;
        const auto firstLineEnd = data.find("\r\n");
        const std::string firstLine = data.substr(0, firstLineEnd);
        const auto space1 = firstLine.find(' ');
        const auto space2 = firstLine.find(' ', space1 + 1);
        request.method = firstLine.substr(0, space1);
        request.path = firstLine.substr(space1 + 1, space2 - space1 - 1);
        std::size_t position = firstLineEnd + 2;
        while (position < headerEnd) {
            const auto lineEnd = data.find("\r\n", position);
            const std::string line = data.substr(position, lineEnd - position);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // Drops the blanks after the colon: " close" becomes "close". For a blank value
                // find_first_not_of gives npos, and erase then empties it.
                value.erase(0, value.find_first_not_of(' '));
                // A repeated header keeps its last value.
                request.headers[lower(line.substr(0, colon))] = value;
            }
            position = lineEnd + 2;
        }
        // The body is measured by Content-Length alone; without that header the request is taken
        // to have none.
        const std::size_t length = request.header("content-length") ? std::stoul(*request.header("content-length")) : 0;
        data.erase(0, headerEnd + 4);
        while (data.size() < length) {
            if (!receiveMore(kIoTimeout)) return;
        }
        const std::string body = data.substr(0, length);
        // Removes exactly this request, so data now starts with the next one or is empty.
        data.erase(0, length);
        request.bodySize = body.size();
        if (!connection.pause(options.requestDelay)) return;
        const bool clientCloses = lower(request.header("connection").value_or("")) == "close";
        // answer() comes first in the condition, so a client that asked to close still gets its
        // answer.
        if (!answer(connection, request, body) || clientCloses) return;
    }
}

// Decides under the lock and sends after it. Everything the answer depends on is copied into these
// locals, so a test that changes the host meanwhile affects only later requests.
bool FakeStorageHost::State::answer(LoopbackConnection& connection, const Request& request, const std::string& body) {
    const std::string path = request.path.substr(0, request.path.find('?'));
    // A pre-signed address is its own authority: a request that also carries the API key is refused.
    const bool keyed = request.header("authorization") || request.header("x-api-key");
    std::optional<ScriptedFault> fault;
    std::optional<std::string> location;
    StoredObject object;
    Behaviour current;
    bool found = false;
    bool firstGet = false;
    {
        std::lock_guard lock(mutex);
        // Logged before anything is sent, refused requests included, so a client that has its
        // answer can already find its request in the log.
        if (options.keepLog) log.push_back(request);
        for (auto& candidate : faults) {
            if (candidate.remaining > 0 && candidate.method == request.method && candidate.path == path) {
                // A skipped match uses up one skip and the search goes on, so a later fault may
                // still take this request. With skip at 2, the first two GETs pass and the third
                // is held.
                if (candidate.skip > 0) {
                    --candidate.skip;
                    continue;
                }
                --candidate.remaining;
                fault = candidate;
                break;
            }
        }
        if (const auto redirect = redirects.find(path); redirect != redirects.end()) location = redirect->second;
        if (request.method == "PUT" && !fault && !keyed) {
            // Stored before the answer leaves, so a GET sent after it finds the object. The tag is
            // the one the answer to the PUT announces.
            objects[path] = StoredObject{std::make_shared<const std::string>(body), "\"put\"", now()};
        }
        if (const auto stored = objects.find(path); stored != objects.end()) {
            // Copied before replaceAfterAnswer() can run below, so the first GET still sends the
            // old bytes and tag while the map already holds the new ones.
            object = stored->second;
            found = true;
        }
        current = behaviour;
        if (found && request.method == "GET" && !fault && !location && !keyed) {
            // Only GETs about to be served from the object count; one that met a fault, a redirect
            // or the key refusal does not use up the first.
            firstGet = ++gets[path] == 1;
            if (firstGet && current.replacedAfterFirstGet) replaceAfterAnswer(path);
        }
    }
    // Announces the exact length, so the connection can carry another request; false only when
    // sending failed.
    const auto reply = [&](int status, const std::string& headers, std::string_view content) {
        return connection.sendAll("HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n" +
                                      "Date: " + httpDate(now()) + "\r\n" + headers +
                                      "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n",
                                  kIoTimeout) &&
               sendBody(connection, path, content);
    };
    // The order is the precedence: a request with a key is refused before a scripted status, which
    // comes before a redirect. Cuts and holds have status 0 and take effect only in answerGet().
    if (keyed) return reply(400, "", "");
    if (fault && fault->status != 0) return reply(fault->status, "", "");
    if (location) return reply(302, "Location: " + *location + "\r\n", "");
    if (request.method == "PUT") return reply(200, "ETag: \"put\"\r\n", "");
    if (request.method != "GET" || !found) return reply(404, "", "");
    return answerGet(connection, request, path, object, current, firstGet, fault);
}

bool FakeStorageHost::State::sendBody(LoopbackConnection& connection, const std::string& path,
                                      std::string_view content) {
    while (!content.empty()) {
        // A body of 600 KiB leaves as 256, 256 and 88 KiB.
        const auto piece = content.substr(0, kSendPiece);
        if (!connection.sendAll(piece, kIoTimeout)) return false;
        // Added only after the piece was sent. The lock below lasts to the end of this turn, so
        // the mutex is free during the next send and a test can read the counts midway.
        bytesSent += piece.size();
        std::lock_guard lock(mutex);
        bytesSentByPath[path] += piece.size();
        content.remove_prefix(piece.size());
    }
    return true;
}

namespace {

// Whether "If-Range" lets the range through: a strong entity tag equal to the
// object's, or a date equal to its Last-Modified (compared as text, the way
// common hosts do, however recent the date: telling a weak date apart is the client's part).
bool ifRangeHolds(const std::string& value, const std::string& etag, const std::string& lastModified) {
    if (value.starts_with("W/")) return false;
    // The tag is empty when the host sends none, so no value from the client can match it; the
    // date below works the same way.
    if (value.starts_with("\"")) return !etag.empty() && value == etag;
    return !lastModified.empty() && value == lastModified;
}

}  // namespace

// Works in three steps: choose the validators, settle status and bounds from the range headers,
// then send the body whole, held or cut. The result tells serve() whether the connection can take
// another request.
bool FakeStorageHost::State::answerGet(LoopbackConnection& connection, const Request& request, const std::string& path,
                                       const StoredObject& object, const Behaviour& behaviour, bool firstGet,
                                       const std::optional<ScriptedFault>& fault) {
    const bool sendsTag = behaviour.validators == Validators::both || behaviour.validators == Validators::entityTagOnly;
    const bool sendsDate =
        behaviour.validators == Validators::both || behaviour.validators == Validators::lastModifiedOnly;
    // Emptied when not sent, so If-Range cannot succeed on a validator that this answer does not
    // show.
    const std::string etag = sendsTag ? object.etag : "";
    const std::string lastModified = sendsDate ? httpDate(object.modified) : "";
    std::string headers = "Date: " + httpDate(now()) + "\r\n";
    if (sendsTag) headers += "ETag: " + etag + "\r\n";
    if (sendsDate) headers += "Last-Modified: " + lastModified + "\r\n";

    const std::size_t size = object.bytes->size();
    int status = 200;
    std::size_t first = 0;
    // The last index, with 0 for an empty object to avoid wrapping below zero.
    std::size_t last = size == 0 ? 0 : size - 1;
    const auto range = request.header("range");
    const auto ifRange = request.header("if-range");
    switch (behaviour.ranges) {
    case Ranges::honoured:
        headers += "Accept-Ranges: bytes\r\n";
        // When If-Range does not hold, the range is dropped and the whole object goes out with
        // 200, so the client starts again instead of joining two versions.
        if (range && (!ifRange || ifRangeHolds(*ifRange, etag, lastModified))) {
            if (const auto bounds = parseRange(*range)) {
                first = bounds->first;
                // With 1000 bytes, "bytes=900-2000" gives 900 to 999 and 206, while "bytes=1000-"
                // starts past the end and gives 416. For an empty object size - 1 wraps, but first
                // < size is then false and last goes unused.
                if (bounds->second) last = std::min(*bounds->second, size - 1);
                status = first < size ? 206 : 416;
            }
        }
        break;
    case Ranges::ignored: break;
    case Ranges::refused:
        // Even a range that fits is refused; a request without one gets the whole object.
        if (range) status = 416;
        break;
    case Ranges::refusedWhole: headers += "Accept-Ranges: none\r\n"; break;
    }
    // A body without a length announced ends with the connection.
    const auto head = [&](int answerStatus, const std::string& more, bool announced, std::size_t length) {
        std::string text =
            "HTTP/1.1 " + std::to_string(answerStatus) + " " + statusText(answerStatus) + "\r\n" + headers + more;
        if (announced) text += "Content-Length: " + std::to_string(length) + "\r\n";
        else text += "Connection: close\r\n";
        return connection.sendAll(text + "\r\n", kIoTimeout);
    };
    // The length is announced even when bodies end with the connection, so the connection stays
    // usable after a 416.
    if (status == 416) return head(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", true, 0);

    // Both ends are inclusive, hence the + 1: 200 to 299 is 100 bytes. The view points into bytes
    // that the caller's copy of the object keeps alive.
    const std::string_view content = status == 206 ? std::string_view(*object.bytes).substr(first, last - first + 1)
                                                   : std::string_view(*object.bytes);
    const std::string contentRange = status == 206 ? "Content-Range: bytes " + std::to_string(first) + "-" +
                                                         std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                                                   : "";
    const bool announced = !behaviour.closeDelimited;
    if (fault && fault->hold) {  // the whole body announced, part of it sent, the rest once released
        // A hold point past the end is lowered to the body's size, so the whole body goes out and
        // the answer still waits for the release.
        const auto before = content.substr(0, std::min(fault->dropAfter, content.size()));
        if (!head(status, contentRange, announced, content.size()) || !sendBody(connection, path, before)) {
            ++abandoned;  // the client left before the hold
            return false;
        }
        // Runs left to right: the rest is sent only after a release, and the connection is kept
        // only if a length was announced, since otherwise its end marks the body's end.
        return waitForRelease(connection) && sendBody(connection, path, content.substr(before.size())) && announced;
    }
    // A cut: the head as for the whole body, part of it, then the connection closes with no TLS close_notify.
    std::optional<std::size_t> cut;
    // A scripted cut takes precedence over closeAfter, which applies to the first GET alone.
    if (fault) cut = fault->dropAfter;
    else if (firstGet && behaviour.closeAfter) cut = *behaviour.closeAfter;
    // A cut at or past the end is no cut: the answer goes out whole. With 1000 bytes and a cut at
    // 100, the head announces 1000, 100 follow and the connection closes; a cut at 0 sends the
    // head alone.
    if (cut && *cut < content.size()) {
        if (head(status, contentRange, announced, content.size())) sendBody(connection, path, content.substr(0, *cut));
        return false;
    }
    if (!head(status, contentRange, announced, content.size()) || !sendBody(connection, path, content)) return false;
    if (announced) return true;
    // Over TLS this is what tells a finished body without a length from one that was cut short.
    connection.closeNotify();  // the body ends with the connection, cleanly
    return false;
}

}  // namespace testsupport
