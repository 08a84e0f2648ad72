/*
 * Checks CurlHttpClient and the URL helpers mostly over real loopback sockets: what the server
 * received, what the caller gets back, and in what order the callbacks run. A load test sets up a
 * route or a fault on its server, builds a Request, calls send(), and then looks at the Response
 * or at the TransportError thrown. Routes and faults must be in place before send(), which returns
 * when the load has ended. The address rules are checked without a server. The pool tests build
 * their own servers and clients, since they count connections or handshakes and choose the trust
 * settings.
 */
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/URL.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform::http;
using namespace std::chrono_literals;
using testsupport::FakeServer;
using testsupport::Fault;
using testsupport::Reply;

namespace {

// Answers one connection on loopback with fixed bytes: for answers the fake
// server cannot shape (interim answers, trailers).
class CannedAnswer {
public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once, even if the thread has not reached accept() yet. A setup that fails throws, so no test
    // waits for an answer that cannot come.
    explicit CannedAnswer(std::string reply) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero, which lets the kernel pick a free port; getsockname() then
        // writes the chosen port back into the same struct.
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        // The reply is moved into the thread because the parameter is gone once the constructor
        // returns. The thread also holds this, so the destructor has to join it.
        thread_ = std::thread([this, reply = std::move(reply)] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string request;
            char buffer[4096];
            // The request counts as read at the blank line that ends its head; a body is not
            // waited for. The whole text is searched each time, as the four bytes may be split
            // between two recv() calls.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    ~CannedAnswer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends an accept() still waiting
        // The join comes before the close, so the thread cannot call accept() on a descriptor
        // number that has been freed and perhaps given to something else.
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// googletest builds a new fixture for each test, so faults added and requests recorded in one test
// belong to that test's own server object.
class HttpClientTest : public testing::Test {
protected:
    // /hello gives a fixed answer that can be compared exactly. /echo returns the request's body,
    // so a test can read from the Response which bytes were uploaded.
    void SetUp() override {
        server.handle("GET", "/hello", [](const auto&) { return Reply::json(200, R"({"ok":true})"); });
        server.handle("POST", "/echo",
                      [](const testsupport::ServedRequest& request) { return Reply::json(201, request.body); });
    }
    // Leaves the method at its default; tests that post start from here too and set the method and
    // body afterwards.
    Request get(const std::string& path) {
        Request request;
        request.url = server.baseURL() + path;
        return request;
    }
    // Declared before the client and therefore destroyed after it: the server object still exists
    // while the client shuts down.
    FakeServer server;
    CurlHttpClient client;
};

TEST_F(HttpClientTest, SendsHeadersInOrderAndNothingUnasked) {
    Request request = get("/hello");
    request.headers = {{"Accept", "application/json"}, {"Authorization", "Bearer k"}, {"X-API-Key", "k"}};
    Response response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(response.header("content-type"), "application/json");
    auto recorded = server.requestsTo("GET", "/hello").at(0);
    std::vector<std::string> ours;
    // Host is left out of the comparison because HTTP/1.1 requires it and libcurl adds it without
    // being asked. Any other header the client added would make the lists differ.
    for (const auto& name : recorded.headerNames())
        if (name != "Host") ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"Accept", "Authorization", "X-API-Key"}));
}

// Left to itself, libcurl gives a POST a form Content-Type and an Accept header, and may ask for
// 100-continue before a large body. The client has to suppress all three, so the caller's headers
// stay the whole list.
TEST_F(HttpClientTest, PostsABodyWithoutExpectContinueOrAnAddedContentType) {
    Request request = get("/echo");
    request.method = "POST";
    request.body = std::string(200000, 'x');
    Response response = client.send(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body.size(), 200000u);
    auto recorded = server.requestsTo("POST", "/echo").at(0);
    EXPECT_FALSE(recorded.header("Expect"));
    EXPECT_FALSE(recorded.header("Content-Type"));
    EXPECT_FALSE(recorded.header("Accept"));
}

// The range is an offset and a length, not two offsets: 3 and 4 on "0123456789" give the four
// bytes "3456".
TEST_F(HttpClientTest, StreamsABodyFromAFileRange) {
    testsupport::TempDir folder;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before send() reads it.
    std::ofstream(folder / "data") << "0123456789";
    Request request = get("/echo");
    request.method = "POST";
    request.body = FileRange{folder / "data", 3, 4};
    EXPECT_EQ(client.send(request).body, "3456");

    // The same from a descriptor the caller holds: read at the range's offsets, left open, its position unmoved.
    const int descriptor = ::open((folder / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // The path is empty here and the descriptor names the file instead: offset 5 and length 3 give
    // "567".
    request.body = FileRange{{}, 5, 3, descriptor};
    EXPECT_EQ(client.send(request).body, "567");
    // Seeking by zero from the current position only reports it. A client that used plain read()
    // or lseek() on the descriptor would leave it somewhere other than 0; the read below also
    // shows that it is still open.
    EXPECT_EQ(::lseek(descriptor, 0, SEEK_CUR), 0);
    char first = 0;
    EXPECT_EQ(::read(descriptor, &first, 1), 1);
    EXPECT_EQ(first, '0');
    ::close(descriptor);
}

TEST_F(HttpClientTest, AFileShorterThanTheRangeIsATransportFailure) {
    testsupport::TempDir folder;
    std::ofstream(folder / "data") << "0123";
    Request request = get("/echo");
    request.method = "POST";
    // The range promises 100 bytes and the file holds 4. The load must throw instead of passing
    // off the 4 bytes as a complete body.
    request.body = FileRange{folder / "data", 0, 100};
    EXPECT_THROW(client.send(request), TransportError);
}

// The first Location is absolute and the second is only "/hello". The hook gets both as full
// addresses, so the client resolves a location against the current hop before asking.
TEST_F(HttpClientTest, RedirectsGoThroughTheHookAtEveryHop) {
    server.addFault("GET", "/start", Fault::redirect(302, server.baseURL() + "/middle"));
    server.addFault("GET", "/middle", Fault::redirect(307, "/hello"));
    std::vector<std::string> hops;
    Request request = get("/start");
    request.redirectHook = [&](const RedirectHop& hop) {
        hops.push_back(hop.toURL);
        return true;
    };
    Response response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(hops, (std::vector<std::string>{server.baseURL() + "/middle", server.baseURL() + "/hello"}));
}

// A hook that returns false is not an error: the caller gets the 302 itself as the Response.
// Following it would lead to port 1, where the load is expected to throw.
TEST_F(HttpClientTest, ARefusedRedirectEndsWithTheRedirectAnswer) {
    server.addFault("GET", "/start", Fault::redirect(302, "http://127.0.0.1:1/elsewhere"));
    Request request = get("/start");
    request.redirectHook = [](const RedirectHop&) { return false; };
    EXPECT_EQ(client.send(request).status, 302);
    // Without a hook no redirect is followed either. The target exists this time and would answer
    // 200, so a 302 shows that the client stayed at the first answer.
    Request withoutHook = get("/start");
    server.addFault("GET", "/start", Fault::redirect(302, "/hello"));
    EXPECT_EQ(client.send(withoutHook).status, 302);
}

// The route /hello exists, so the first failure comes from the fault alone. The second address is
// on loopback and thus allowed, which leaves the connection itself to fail.
TEST_F(HttpClientTest, ADroppedConnectionAndARefusedPortAreTransportFailures) {
    server.addFault("GET", "/hello", Fault::drop());
    EXPECT_THROW(client.send(get("/hello")), TransportError);
    Request refused;
    refused.url = "http://127.0.0.1:1/";
    EXPECT_THROW(client.send(refused), TransportError);
}

// A stop reaches a load that no byte moves at once, not at libcurl's next
// progress call; its connection is not used again.
TEST_F(HttpClientTest, AStopRequestCancelsAStalledLoadAtOnce) {
    // Held requests signal their arrival and wait until the test ends; the state is shared with the server's
    // thread, which may take the lock again after this body has returned.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool arrived = false, released = false;
    };
    auto hold = std::make_shared<Hold>();
    // The handler never calls its BodyReader, so the upload stays unread while it waits. The 30 s
    // limit ends the wait even if no one sets released.
    server.handleStreaming("POST", "/held", [hold](const testsupport::ServedRequest&, const testsupport::BodyReader&) {
        std::unique_lock lock(hold->mutex);
        hold->arrived = true;
        hold->changed.notify_all();
        hold->changed.wait_for(lock, 30s, [&] { return hold->released; });
        return Reply::empty(204);
    });
    // request() prepares the server's side as well as the Request, so it runs before send().
    // inFlight() tells the cancelling thread when the server has seen the load.
    struct Case {
        const char* name;
        std::function<Request()> request;
        std::function<bool()> inFlight;
    };
    const Case cases[] = {
        {"the answer is held",
         [&] {
             server.addFault("GET", "/hello", Fault::delay(30s));
             return get("/hello");
         },
         [&] { return !server.requestsTo("GET", "/hello").empty(); }},
        {"the body is not read",
         [&] {
             Request request = get("/held");
             request.method = "POST";
             // 64 << 20 is 67,108,864 bytes, meant to be far more than the socket buffers take, so
             // that sending stalls partway through the body.
             request.body = std::string(std::size_t{64} << 20, 'x');
             return request;
         },
         [&] {
             std::lock_guard lock(hold->mutex);
             return hold->arrived;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stop cannot be taken back once requested, so each case needs its own source.
        std::stop_source stop;
        Request request = c.request();
        request.stop = stop.get_token();
        std::chrono::steady_clock::time_point stopped;
        // Waits until the load is under way; a stop requested earlier would only test a load that
        // had not started.
        std::thread canceller([&] {
            ASSERT_TRUE(testsupport::waitFor(c.inFlight));
            // The time is taken before request_stop(), because stop callbacks run inside that call
            // and their time belongs to the measured delay.
            stopped = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        try {
            client.send(request);
            ADD_FAILURE() << "the load was not cancelled";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::cancelled);
        }
        // Taken before the join, so the time the other thread needs to finish is not counted.
        // Reading stopped is safe only after the join, which orders it after the write.
        const auto returned = std::chrono::steady_clock::now();
        canceller.join();
        // libcurl's own timers would have ended the wait about 200 ms after the request, then once a second.
        EXPECT_LT(returned - stopped, 100ms);
    }
    {
        // Setting the flag under the lock means the waiting handler cannot check it, find it false
        // and then miss the notification.
        std::lock_guard lock(hold->mutex);
        hold->released = true;
    }
    hold->changed.notify_all();
    // Removes the 30 s delay on /hello, so the last load shows whether the client still works
    // after two cancelled ones.
    server.clearFaults();
    EXPECT_EQ(client.send(get("/hello")).status, 200);
}

TEST_F(HttpClientTest, DownloadsStreamToTheDataCallback) {
    std::string received;
    Request request = get("/hello");
    request.onData = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    };
    // With onData set, the bytes go to the callback and are not collected a second time in the
    // Response.
    EXPECT_EQ(client.send(request).body, "");
    EXPECT_EQ(received, R"({"ok":true})");
}

TEST_F(HttpClientTest, TheHeadOfAnAnswerIsSeenBeforeItsBodyBreaksOff) {
    testsupport::FakeStorageHost storage;
    storage.putObject("/object", std::string(300000, 'x'), "\"v7\"");
    storage.dropAfter("/object", 1000);
    Request request;
    request.url = storage.url("/object");
    long status = 0;
    std::optional<std::string> etag;
    std::size_t bodyBeforeHead = 0, body = 0;
    request.onResponseHead = [&](long answer, const std::vector<Header>& headers) {
        status = answer;
        // Keeps the count of body bytes at the moment the head arrives. It stays 0 only if no
        // chunk was delivered before the head.
        bodyBeforeHead = body;
        for (const auto& header : headers)
            if (header.name == "ETag") etag = header.value;
        return true;
    };
    request.onData = [&](std::string_view chunk) {
        body += chunk.size();
        return true;
    };
    EXPECT_THROW(client.send(request), TransportError);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(etag, "\"v7\"");
    EXPECT_EQ(bodyBeforeHead, 0u);
    // The load fails, yet the 1000 bytes that came before the break have all reached the callback:
    // a caller of onData must be ready for a partial body.
    EXPECT_EQ(body, 1000u);
}

TEST_F(HttpClientTest, RefusingTheHeadAbortsTheLoadBeforeItsBody) {
    Request request = get("/hello");
    request.onResponseHead = [](long, const std::vector<Header>&) { return false; };
    bool bodySeen = false;
    // The assignment is also the return value, so the callback records the chunk and lets the load
    // go on.
    request.onData = [&](std::string_view) { return bodySeen = true; };
    try {
        client.send(request);
        ADD_FAILURE() << "the load was not aborted";
    } catch (const TransportError& error) {
        // A refusal by the callback is reported as failed; cancelled is the kind seen when a stop
        // token ends the load.
        EXPECT_EQ(error.kind(), TransportError::Kind::failed);
    }
    EXPECT_FALSE(bodySeen);
    // The thread's handle serves the next load as before.
    EXPECT_EQ(client.send(get("/hello")).status, 200);
}

TEST_F(HttpClientTest, EachFollowedHopShowsItsHeadBeforeTheRedirectHookDecides) {
    server.addFault("GET", "/start", Fault::redirect(302, server.baseURL() + "/middle"));
    server.addFault("GET", "/middle", Fault::redirect(307, "/hello"));
    // Both callbacks write to one list, which is what makes their order relative to each other
    // visible.
    std::vector<std::string> events;
    Request request = get("/start");
    request.onResponseHead = [&](long status, const std::vector<Header>&) {
        events.push_back("head " + std::to_string(status));
        return true;
    };
    request.redirectHook = [&](const RedirectHop& hop) {
        events.push_back("hop " + hop.toURL.substr(server.baseURL().size()));
        return true;
    };
    EXPECT_EQ(client.send(request).status, 200);
    EXPECT_EQ(events, (std::vector<std::string>{"head 302", "hop /middle", "head 307", "hop /hello", "head 200"}));
}

TEST_F(HttpClientTest, InterimAnswersAndTrailersDoNotShowAsHeads) {
    // Three parts carry header fields: the 103 answer has Link, the final head has X-Kind, and the
    // trailer after the zero-length chunk has X-Check.
    CannedAnswer canned(
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Check\r\nX-Kind: final\r\n\r\n"
        "2\r\nok\r\n0\r\nX-Check: 1\r\n\r\n");
    Request request;
    request.url = canned.url();
    std::vector<std::pair<long, std::vector<std::string>>> heads;
    request.onResponseHead = [&](long status, const std::vector<Header>& headers) {
        std::vector<std::string> names;
        for (const auto& header : headers) names.push_back(header.name);
        heads.emplace_back(status, names);
        return true;
    };
    const Response response = client.send(request);
    EXPECT_EQ(response.body, "ok");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].first, 200);
    // Neither Link nor X-Check may appear: fields of the interim answer are not carried into the
    // final head, and trailers do not cause a second call.
    EXPECT_EQ(heads[0].second, (std::vector<std::string>{"Transfer-Encoding", "Trailer", "X-Kind"}));
}

struct AddressCase {
    const char* url;
    bool allowed;
};

TEST(HttpAddressTest, OnlyHttpsOrHttpToThisMachine) {
    const AddressCase cases[] = {
        {"https://tarvolin.example/api/v1", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://storage.localhost:9/x", true},
        {"http://[::1]:80/", true},
        {"http://tarvolin.example/api/v1", false},
        {"http://127.0.0.1.evil.example/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"https:///api/v1", false},
        {"", false},
        {"http://10.0.0.1/", false},
    };
    for (const auto& row : cases) EXPECT_EQ(isAllowedURL(row.url), row.allowed) << row.url;
}

TEST(HttpAddressTest, AForbiddenAddressIsRefusedBeforeAnyConnection) {
    CurlHttpClient client;
    Request request;
    request.url = "http://tarvolin.example/";
    try {
        client.send(request);
        ADD_FAILURE();
    } catch (const TransportError& error) {
        // The kind tells the client's own refusal apart from a lookup or connection that was tried
        // and failed.
        EXPECT_EQ(error.kind(), TransportError::Kind::refused);
    }
}

TEST(HttpAddressTest, ParsesPortsAndResolvesRelativeLocations) {
    auto parts = parseURL("https://Host.example/api/v1?x=1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    // The address names no port, so 443 comes from the scheme.
    EXPECT_EQ(parts->port, 443);
    EXPECT_EQ(parts->path, "/api/v1");
    // The last segment "me" is dropped first, leaving /api/v1/; ".." then removes v1, and x is
    // added to /api/.
    EXPECT_EQ(resolveURL("https://a.example/api/v1/me", "../x"), "https://a.example/api/x");
    // A space becomes %20 and not a plus sign, the slash stays as it is, and é is encoded as its
    // two UTF-8 bytes.
    EXPECT_EQ(percentEncodeQueryValue("a b&c=d/é"), "a%20b%26c%3Dd/%C3%A9");
}

// Addresses of the service's calls: paths go under the root, queries replace the
// address's own, uploads sit beside the root.
TEST(HttpAddressTest, BuildsPathsQueriesAndParentsOfAddresses) {
    struct Case {
        const char* name;
        std::string built;
        std::string expected;
    };
    const std::vector<QueryItem> encoded{{"a b", "c&d"}, {"e", "\xC3\xA9"}};
    // The addresses are built while the table is filled. UploadBesideRoot chains two helpers:
    // /api/v1 loses its last part and becomes /api/, and the upload path is added to that.
    const Case cases[] = {
        {"PathUnderRoot", appendingPath("https://h/api/v1", "/me"), "https://h/api/v1/me"},
        {"SlashesFolded", appendingPath("https://h/api/v1/", "me"), "https://h/api/v1/me"},
        {"RootQueryAndFragmentStay", appendingPath("https://h/api/v1?x=1#top", "/me"), "https://h/api/v1/me?x=1#top"},
        {"PathOnBareHost", appendingPath("https://h", "/me"), "https://h/me"},
        {"QueryReplacedAndEncoded", withQuery("https://h/me?old=1#top", encoded),
         "https://h/me?a%20b=c%26d&e=%C3%A9#top"},
        {"EmptyQueryKeepsAddress", withQuery("https://h/me?old=1", {}), "https://h/me?old=1"},
        {"ParentOfRoot", deletingLastPathComponent("https://h/api/v1"), "https://h/api/"},
        {"ParentOfRootWithSlash", deletingLastPathComponent("https://h/api/v1/"), "https://h/api/"},
        {"ParentDropsQueryAndFragment", deletingLastPathComponent("https://h:8443/api?x=1#f"), "https://h:8443/"},
        {"ParentOfBareHost", deletingLastPathComponent("https://h"), "https://h/"},
        {"UploadBesideRoot", appendingPath(deletingLastPathComponent("http://127.0.0.1:8080/api/v1"), "upload/chunk"),
         "http://127.0.0.1:8080/api/upload/chunk"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(HttpConnectionPoolTest, SequentialLoadsOnNewThreadsReuseOneConnection) {
    struct Case {
        const char* name;
        bool tls;
    };
    // The servers are made inside the loop, so each case starts with its own connection counts.
    for (const auto& c : {Case{"plain", false}, Case{"TLS", true}}) {
        SCOPED_TRACE(c.name);
        FakeServer server({.tls = c.tls});
        server.handle("GET", "/hello", [](const auto&) { return Reply::json(200, "{}"); });
        testsupport::FakeStorageHost storage({.tls = c.tls});
        storage.putObject("/objects/1", "abc");
        CurlHttpClient client(CurlHttpClient::Options{testsupport::TestCertificate::shared().caFile()});
        for (int load = 0; load < 10; ++load) {
            // The thread is joined in the same statement, so loads never overlap. One connection
            // after ten loads therefore means that it outlives the thread that opened it.
            std::thread([&] {
                Request request;
                request.url = server.baseURL() + "/hello";
                EXPECT_EQ(client.send(request).status, 200);
                request.url = storage.url("/objects/1");
                EXPECT_EQ(client.send(request).body, "abc");
            }).join();
        }
        EXPECT_EQ(server.connectionCount(), 1u);
        EXPECT_EQ(storage.connectionCount(), 1u);
    }
}

TEST(HttpConnectionPoolTest, ParallelLoadsEachHaveAConnection) {
    FakeServer server;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    // Each answer waits until both requests are in: they cannot share one connection.
    server.handle("GET", "/meet", [&](const auto&) {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        // The limit lets the test fail by its counts instead of hanging if the second request
        // never arrives.
        arrived.wait_for(lock, 10s, [&] { return waiting == 2; });
        return Reply::json(200, "{}");
    });
    CurlHttpClient client;
    std::vector<std::jthread> loads;
    for (int load = 0; load < 2; ++load) {
        loads.emplace_back([&] {
            Request request;
            request.url = server.baseURL() + "/meet";
            EXPECT_EQ(client.send(request).status, 200);
        });
    }
    // Destroying a jthread joins it, so both loads have finished before the counts are read.
    loads.clear();
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(server.connectionCount(), 2u);
}

// Every client of the process, on any thread, resumes the TLS session of the
// first connection instead of a full handshake: the service closes each
// connection after its answer, as it does once the keep-alive has passed.
TEST(HttpConnectionPoolTest, NewConnectionsOfEveryClientAndThreadResumeOneTLSSession) {
    FakeServer server({.tls = true});
    server.handle("GET", "/hello", [](const auto&) {
        Reply reply = Reply::json(200, "{}");
        // Closing after each answer rules out reuse of a connection, so the ten loads need ten
        // handshakes.
        reply.headers.emplace_back("Connection", "close");
        return reply;
    });
    const CurlHttpClient::Options trust{testsupport::TestCertificate::shared().caFile()};
    CurlHttpClient first(trust), second(trust);
    Request request;
    request.url = server.baseURL() + "/hello";
    for (int load = 0; load < 10; ++load) {
        // Even loads use the first client and odd ones the second, each on a new thread, so
        // resumption has to work across both.
        std::thread([&] { EXPECT_EQ((load % 2 ? second : first).send(request).status, 200); }).join();
    }
    EXPECT_EQ(server.connectionCount(), 10u);
    // At most one: a session of an earlier test's server on the same port may be resumed too.
    EXPECT_LE(server.handshakes().full, 1u);
    // The sum shows that every handshake was counted, for example 1 full and 9 resumed; a low
    // count of full ones alone could also mean missed ones.
    EXPECT_EQ(server.handshakes().full + server.handshakes().resumed, 10u);
}

TEST(HttpConnectionPoolTest, OnlyAClientGivenTheTestAuthorityTrustsItsCertificate) {
    FakeServer server({.tls = true});
    server.handle("GET", "/hello", [](const auto&) { return Reply::json(200, "{}"); });
    Request request;
    request.url = server.baseURL() + "/hello";
    // The trusting client has to go first: its load is what may leave a connection to this server
    // in the pool for the second client to find.
    CurlHttpClient trusting(CurlHttpClient::Options{testsupport::TestCertificate::shared().caFile()});
    EXPECT_EQ(trusting.send(request).status, 200);
    // A pooled connection to the same server must not carry the trust over.
    CurlHttpClient plain;
    try {
        plain.send(request);
        ADD_FAILURE() << "the test certificate was trusted";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::failed);
    }
}

}  // namespace
