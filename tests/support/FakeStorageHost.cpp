#include "tests/support/FakeStorageHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

struct StoredObject {
    // Shared, so answering a large object copies nothing.
    std::shared_ptr<const std::string> bytes;
    std::string etag;
};

struct ScriptedFault {
    std::string method;
    std::string path;
    int status = 0;          // 0: a drop
    std::size_t dropAfter = 0;
    int remaining = 1;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool sendAll(int socket, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t wrote = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string statusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
    }
}

}  // namespace

struct FakeStorageHost::State {
    mutable std::mutex mutex;
    std::map<std::string, StoredObject> objects;
    std::vector<ScriptedFault> faults;
    std::map<std::string, std::string> redirects;
    std::vector<Request> log;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    void serve(int socket);
    void answer(int socket, const Request& request, const std::string& body);
};

std::optional<std::string> FakeStorageHost::Request::header(const std::string& name) const {
    const auto found = headers.find(lower(name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

FakeStorageHost::FakeStorageHost() : state_(std::make_shared<State>()) {
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(state_->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 16) != 0) {
        throw std::runtime_error("storage host cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    state_->port = ntohs(address.sin_port);
    state_->acceptor = std::thread([state = state_.get()] {
        while (!state->stopping) {
            const int connection = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (state->stopping) return;
                continue;
            }
            state->serve(connection);  // one at a time keeps the log in order
            ::close(connection);
        }
    });
}

FakeStorageHost::~FakeStorageHost() {
    state_->stopping = true;
    ::shutdown(state_->listener, SHUT_RDWR);
    ::close(state_->listener);
    if (state_->acceptor.joinable()) state_->acceptor.join();
}

std::string FakeStorageHost::baseURL() const { return "http://storage.localhost:" + std::to_string(state_->port); }

void FakeStorageHost::putObject(const std::string& path, std::string bytes, std::string etag) {
    std::lock_guard lock(state_->mutex);
    state_->objects[path] = StoredObject{std::make_shared<const std::string>(std::move(bytes)), std::move(etag)};
}

std::optional<std::string> FakeStorageHost::object(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->objects.find(path);
    if (found == state_->objects.end()) return std::nullopt;
    return *found->second.bytes;
}

void FakeStorageHost::failWith(const std::string& method, const std::string& path, int status, int times) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back({method, path, status, 0, times});
}

void FakeStorageHost::dropAfter(const std::string& path, std::size_t bytes, int times) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back({"GET", path, 0, bytes, times});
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
        return request.method == method && request.path.substr(0, request.path.find('?')) == path;
    }));
}

void FakeStorageHost::State::serve(int socket) {
    std::string data;
    char buffer[65536];
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        data.append(buffer, static_cast<std::size_t>(got));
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
            value.erase(0, value.find_first_not_of(' '));
            request.headers[lower(line.substr(0, colon))] = value;
        }
        position = lineEnd + 2;
    }
    std::string body = data.substr(headerEnd + 4);
    const std::size_t length = request.header("content-length") ? std::stoul(*request.header("content-length")) : 0;
    while (body.size() < length) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        body.append(buffer, static_cast<std::size_t>(got));
    }
    request.bodySize = body.size();
    answer(socket, request, body);
}

void FakeStorageHost::State::answer(int socket, const Request& request, const std::string& body) {
    const std::string path = request.path.substr(0, request.path.find('?'));
    std::optional<ScriptedFault> fault;
    std::optional<std::string> location;
    StoredObject object;
    bool found = false;
    {
        std::lock_guard lock(mutex);
        log.push_back(request);
        for (auto& candidate : faults) {
            if (candidate.remaining > 0 && candidate.method == request.method && candidate.path == path) {
                --candidate.remaining;
                fault = candidate;
                break;
            }
        }
        if (const auto redirect = redirects.find(path); redirect != redirects.end()) location = redirect->second;
        if (request.method == "PUT" && !fault) {
            objects[path] = StoredObject{std::make_shared<const std::string>(body), "\"put\""};
        }
        if (const auto stored = objects.find(path); stored != objects.end()) {
            object = stored->second;
            found = true;
        }
    }
    // The head announces `announced` bytes; `content` is what is sent of them.
    const auto send = [&](int status, const std::string& headers, std::size_t announced, std::string_view content) {
        sendAll(socket, "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n" + headers +
                            "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n") &&
            sendAll(socket, content);
    };
    const auto reply = [&](int status, const std::string& headers, std::string_view content) {
        send(status, headers, content.size(), content);
    };
    if (fault && fault->status != 0) return reply(fault->status, "", "");
    if (location) return reply(302, "Location: " + *location + "\r\n", "");
    if (request.method == "PUT") return reply(200, "ETag: \"put\"\r\n", "");
    if (request.method != "GET" || !found) return reply(404, "", "");

    int status = 200;
    std::size_t first = 0;
    const auto range = request.header("range");
    const auto ifRange = request.header("if-range");
    if (range && range->starts_with("bytes=") && (!ifRange || *ifRange == object.etag)) {
        first = std::stoul(range->substr(6));
        if (first >= object.bytes->size()) {
            return reply(416, "Content-Range: bytes */" + std::to_string(object.bytes->size()) + "\r\n", "");
        }
        status = 206;
    }
    const std::string_view content = std::string_view(*object.bytes).substr(first);
    std::string headers = "ETag: " + object.etag + "\r\n";
    if (status == 206) {
        headers += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(object.bytes->size() - 1) + "/" +
                   std::to_string(object.bytes->size()) + "\r\n";
    }
    if (fault) {  // a drop: announce the whole body, send part of it, close
        send(status, headers, content.size(), content.substr(0, std::min(fault->dropAfter, content.size())));
        return;
    }
    reply(status, headers, content);
}

}  // namespace testsupport
