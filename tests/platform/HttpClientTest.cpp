#include "Platform/Http/HttpClient.h"

#include "tests/support/FakeServer.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::http;
using namespace std::chrono_literals;
using testsupport::Fault;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

class HttpClientTest : public testing::Test {
protected:
    void SetUp() override {
        server.handle("GET", "/hello", [](const auto&) { return Reply::json(200, R"({"ok":true})"); });
        server.handle("POST", "/echo", [](const testsupport::ServedRequest& request) {
            return Reply::json(201, request.body);
        });
    }
    Request get(const std::string& path) {
        Request request;
        request.url = server.baseURL() + path;
        return request;
    }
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
    for (const auto& name : recorded.headerNames())
        if (name != "Host") ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"Accept", "Authorization", "X-API-Key"}));
}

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

TEST_F(HttpClientTest, StreamsABodyFromAFileRange) {
    testsupport::TempDir folder;
    std::ofstream(folder / "data") << "0123456789";
    Request request = get("/echo");
    request.method = "POST";
    request.body = FileRange{folder / "data", 3, 4};
    EXPECT_EQ(client.send(request).body, "3456");
}

TEST_F(HttpClientTest, AFileShorterThanTheRangeIsATransportFailure) {
    testsupport::TempDir folder;
    std::ofstream(folder / "data") << "0123";
    Request request = get("/echo");
    request.method = "POST";
    request.body = FileRange{folder / "data", 0, 100};
    EXPECT_THROW(client.send(request), TransportError);
}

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

TEST_F(HttpClientTest, ARefusedRedirectEndsWithTheRedirectAnswer) {
    server.addFault("GET", "/start", Fault::redirect(302, "http://127.0.0.1:1/elsewhere"));
    Request request = get("/start");
    request.redirectHook = [](const RedirectHop&) { return false; };
    EXPECT_EQ(client.send(request).status, 302);
    Request withoutHook = get("/start");
    server.addFault("GET", "/start", Fault::redirect(302, "/hello"));
    EXPECT_EQ(client.send(withoutHook).status, 302);
}

TEST_F(HttpClientTest, ADroppedConnectionAndARefusedPortAreTransportFailures) {
    server.addFault("GET", "/hello", Fault::drop());
    EXPECT_THROW(client.send(get("/hello")), TransportError);
    Request refused;
    refused.url = "http://127.0.0.1:1/";
    EXPECT_THROW(client.send(refused), TransportError);
}

TEST_F(HttpClientTest, AStopRequestCancelsALoadInFlight) {
    server.addFault("GET", "/hello", Fault::delay(30s));
    std::stop_source stop;
    Request request = get("/hello");
    request.stop = stop.get_token();
    std::thread canceller([&] {
        while (server.requestsTo("GET", "/hello").empty()) std::this_thread::yield();
        stop.request_stop();
    });
    try {
        client.send(request);
        ADD_FAILURE() << "the load was not cancelled";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::cancelled);
    }
    canceller.join();
}

TEST_F(HttpClientTest, DownloadsStreamToTheDataCallback) {
    std::string received;
    Request request = get("/hello");
    request.onData = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    };
    EXPECT_EQ(client.send(request).body, "");
    EXPECT_EQ(received, R"({"ok":true})");
}

struct AddressCase {
    const char* url;
    bool allowed;
};

TEST(HttpAddressTest, OnlyHttpsOrHttpToThisMachine) {
    const AddressCase cases[] = {
        {"https://tarvolin.example/api/v1", true}, {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},            {"http://storage.localhost:9/x", true},
        {"http://[::1]:80/", true},              {"http://tarvolin.example/api/v1", false},
        {"http://127.0.0.1.evil.example/", false}, {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},           {"not a url", false},
        {"https:///api/v1", false},
        {"", false},                             {"http://10.0.0.1/", false},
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
        EXPECT_EQ(error.kind(), TransportError::Kind::refused);
    }
}

TEST(HttpAddressTest, ParsesPortsAndResolvesRelativeLocations) {
    auto parts = parseURL("https://Host.example/api/v1?x=1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->port, 443);
    EXPECT_EQ(parts->path, "/api/v1");
    EXPECT_EQ(resolveURL("https://a.example/api/v1/me", "../x"), "https://a.example/api/x");
    EXPECT_EQ(percentEncodeQueryValue("a b&c=d/é"), "a%20b%26c%3Dd/%C3%A9");
}

} // namespace
