/*
 * Runs the test servers on loopback and checks what an HTTP client gets from them against what
 * they recorded. The first tests put routes and faults straight on a FakeServer; the later ones go
 * through FakeService's accounts, device sign-in and chunked uploads, one of them with Drive
 * routes and a storage host beside it. Servers are built anew for each test or table case, but the
 * steps within a test often rely on the state left by the steps before, so their order matters.
 * The last test checks how a temporary folder is removed.
 */
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeService.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kKey = "key-alice";

// Sends raw bytes (to control header order) and returns all the server answers until it closes.
std::string rawExchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
    // a string cannot do.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    // recv gives 0 once the server closes, and that ends the loop. The request must therefore ask
    // for "Connection: close", or a connection kept alive would hold the test here. An error ends
    // the loop too, with the bytes read so far.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// Both headers carry the same key, because the account API answers 401 to either one alone and to
// two that differ.
httplib::Headers keyHeaders(const std::string& key) {
    return {{"Authorization", "Bearer " + key}, {"X-API-Key", key}, {"Accept", "application/json"}};
}

// Reads the body without checking that there was an answer, so call it only on a request that got
// one. A body that is not JSON makes parse throw, which ends the test as failed.
Json parsed(const httplib::Result& result) { return Json::parse(result->body); }

FakeAccount accountOf(std::string email) {
    FakeAccount account;
    account.email = std::move(email);
    return account;
}

TEST(FakeServer, LogsHeadersInArrivalOrderRawQueryAndBodyPrefix) {
    FakeServer server;
    server.handle("POST", "/echo/(\\w+)", [](const ServedRequest& request) {
        // matches holds the captures alone, so at(0) is "abc" and not the whole path. The reply
        // joins it with the full body and the decoded parameter, which gives "abc:0123456789:x y"
        // for the request below.
        return Reply::json(201, request.matches.at(0) + ":" + request.body + ":" + *request.param("a"));
    });
    // The limit cuts what the log keeps, not what the handler gets: ten bytes reach the handler,
    // while the log holds "0123" and a bodySize of 10.
    server.setLoggedBodyLimit(4);

    std::string answer = rawExchange(server.port(),
                                     "POST /echo/abc?b=2&a=x%20y HTTP/1.1\r\n"
                                     "Host: 127.0.0.1\r\n"
                                     "X-API-Key: k\r\n"
                                     "Accept: application/json\r\n"
                                     "content-type: text/plain\r\n"
                                     "Content-Length: 10\r\n"
                                     "Connection: close\r\n\r\n"
                                     "0123456789");

    EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << answer;
    EXPECT_TRUE(answer.ends_with("abc:0123456789:x y")) << answer;
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/echo/abc");
    // The log keeps the query as it was sent, and param decodes on reading, so "x%20y" stays here
    // and becomes "x y" in the next check.
    EXPECT_EQ(log[0].query, "b=2&a=x%20y");
    EXPECT_EQ(log[0].param("a"), "x y");
    EXPECT_EQ(log[0].headerNames(), (std::vector<std::string>{"Host", "X-API-Key", "Accept", "content-type",
                                                              "Content-Length", "Connection"}));
    // Lookup ignores case, while headerNames above keeps each name as the client spelled it.
    EXPECT_EQ(log[0].header("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(log[0].body, "0123");
    EXPECT_EQ(log[0].bodySize, 10u);
    EXPECT_EQ(server.requestsTo("POST", "/echo/abc").size(), 1u);
    server.clearLog();
    EXPECT_TRUE(server.requests().empty());
}

TEST(FakeServer, KeptAliveConnectionServesEachRequestWithItsOwnHead) {
    FakeServer server;
    server.handle("GET", "/n/(\\d+)",
                  [](const ServedRequest& request) { return Reply::json(200, request.matches[0]); });
    httplib::Client client(server.baseURL());
    // With the connection kept open, the three requests can follow one another on it, so a head
    // left over from the previous request would show up as a wrong capture or a wrong X-Index.
    client.set_keep_alive(true);
    for (int index = 0; index < 3; ++index) {
        auto result = client.Get("/n/" + std::to_string(index), {{"X-Index", std::to_string(index)}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->body, std::to_string(index));
    }
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    for (int index = 0; index < 3; ++index) EXPECT_EQ(log[index].header("X-Index"), std::to_string(index));
}

TEST(FakeServer, FaultsAnswerInsteadOfTheRoute) {
    struct Case {
        const char* name;
        Fault fault;
        int status;  // 0: no answer at all
        const char* header;
        const char* headerValue;
        const char* body;
    };
    const Case cases[] = {
        {"status", Fault::status(429, R"({"ok":false})", {{"Retry-After", "12"}}), 429, "Retry-After", "12",
         R"({"ok":false})"},
        {"redirect", Fault::redirect(302, "http://elsewhere.example/x"), 302, "Location", "http://elsewhere.example/x",
         ""},
        {"drop", Fault::drop(), 0, "", "", ""},
        {"delay", Fault::delay(50ms), 200, "", "", "route"},
    };
    // Each case gets its own server with a single fault on it. The first request meets the fault,
    // and the second must reach the route, which shows that a fault applies once unless told
    // otherwise.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeServer server;
        server.handle("POST", "/r", [](const ServedRequest&) { return Reply::json(200, "route"); });
        server.addFault("POST", "/r", testCase.fault);
        httplib::Client client(server.baseURL());

        auto faulted = client.Post("/r", "body", "text/plain");
        auto after = client.Post("/r", "body", "text/plain");

        // A dropped request has no response to look at, only a failed result. The delay is the
        // other odd case: it holds the request back and then lets the route answer, hence status
        // 200 and the body "route".
        if (testCase.status == 0) {
            EXPECT_FALSE(faulted);
        } else {
            ASSERT_TRUE(faulted);
            EXPECT_EQ(faulted->status, testCase.status);
            EXPECT_EQ(faulted->body, testCase.body);
            // An empty header name means that the case has no header to check.
            if (*testCase.header) {
                EXPECT_EQ(faulted->get_header_value(testCase.header), testCase.headerValue);
            }
        }
        ASSERT_TRUE(after);
        EXPECT_EQ(after->body, "route");
        // Requests that met a fault are logged like the others, even the dropped one, so the count
        // is 2 in every case.
        EXPECT_EQ(server.requestsTo("POST", "/r").size(), 2u);
    }
}

TEST(FakeServer, FaultsAreConsumedInOrderPerMatchingEndpoint) {
    FakeServer server;
    server.handle("GET", "/items/.*", [](const ServedRequest&) { return Reply::json(200, "{}"); });
    // The regular expression wants digits to the end, so it covers /items/7 and /items/8 but not
    // /items/x. It is added before the exact /items/7 fault and is used up first where both match.
    server.addFault("GET", PathMatch::regex("/items/\\d+"), Fault::status(500).times(2));
    server.addFault("GET", "/items/7", Fault::status(503));
    server.addFault("*", "/items/x", Fault::status(418).always());
    httplib::Client client(server.baseURL());

    std::vector<int> statuses;
    // Traced: x gets the lasting 418; 7 and 8 use up the two 500s; the next 7 falls to the 503;
    // the 7 after that finds no fault left and reaches the route with 200; x gets 418 again.
    for (const char* path : {"/items/x", "/items/7", "/items/8", "/items/7", "/items/7", "/items/x"}) {
        auto result = client.Get(path);
        // -1 marks a request without an answer, which keeps the list the same length as the paths
        // and cannot equal an expected status.
        statuses.push_back(result ? result->status : -1);
    }

    EXPECT_EQ(statuses, (std::vector<int>{418, 500, 500, 503, 200, 418}));
}

TEST(FakeServer, StopCutsADelayShortAndTheClientSeesATransportError) {
    FakeServer server;
    server.handle("GET", "/slow", [](const ServedRequest&) { return Reply::json(200, "{}"); });
    server.addFault("GET", "/slow", Fault::delay(60s));
    auto pending = std::async(std::launch::async, [&] {
        httplib::Client client(server.baseURL());
        // Longer than the 60 s delay, so the client's own timeout cannot be what ends the request.
        client.set_read_timeout(120s);
        return static_cast<bool>(client.Get("/slow"));
    });
    // The request must have reached the server before stop is called, otherwise there would be no
    // delay to cut short. The log shows it while the delay is still running.
    ASSERT_TRUE(waitFor([&] { return !server.requestsTo("GET", "/slow").empty(); }));

    auto started = std::chrono::steady_clock::now();
    server.stop();

    // Far below the 60 s of the delay, yet roomy enough for a slow machine: passing means that
    // stop did not sit the delay out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(pending.get());
}

TEST(FakeServer, StreamingRouteReceivesALargeBodyWhileTheLogKeepsAPrefix) {
    FakeServer server;
    server.handleStreaming("PUT", "/blob", [](const ServedRequest& request, const BodyReader& read) {
        std::size_t total = 0;
        bool allSeven = true;
        // The body comes in pieces whose sizes the test does not choose, so the handler keeps only
        // a total and a flag. Returning true asks for the next piece, and the result of read tells
        // whether the body came to its end.
        bool complete = read([&](std::string_view piece) {
            total += piece.size();
            allSeven = allSeven && piece.find_first_not_of('7') == std::string_view::npos;
            return true;
        });
        EXPECT_TRUE(request.body.empty());
        // The verdict travels in the reply, so the single comparison on the client's side covers
        // the size, the content and the completeness of the body.
        return Reply::json(200, std::to_string(total) + (complete && allSeven ? " ok" : " bad"));
    });
    const std::string body(24 * 1024 * 1024, '7');
    httplib::Client client(server.baseURL());

    auto result = client.Put("/blob", body, "application/octet-stream");

    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, std::to_string(body.size()) + " ok");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bodySize, body.size());
    // Compared with the default of the options and not with a fixed number, so the test still
    // holds if the default changes, as long as it stays below the 24 MiB sent.
    EXPECT_EQ(log[0].body.size(), FakeServerOptions{}.loggedBodyLimit);
}

TEST(FakeServer, HostAliasNamesTheBaseURL) {
    FakeServer server(FakeServerOptions{.hostAlias = "storage.localhost"});
    EXPECT_EQ(server.baseURL(), "http://storage.localhost:" + std::to_string(server.port()));
}

TEST(FakeService, EveryAuthenticatedEndpointRefusesAnUnknownKey) {
    FakeService service;
    FakeAccount account;
    account.email = "alice@example.com";
    // Without this the Drive request would be refused with 403 even with the right key.
    account.driveIncluded = true;
    service.addAccount(kKey, account);
    httplib::Client client(service.baseURL());
    const std::string api(FakeService::apiPath);
    struct Case {
        const char* method;
        std::string path;
        int statusWithKey;
    };
    // The third value is the status with the right key. For the unknown transfer it is 404, so the
    // key is checked before the transfer is looked up: the wrong key gets 401 there as well.
    const Case cases[] = {
        {"GET", api + "/me", 200},
        {"GET", api + "/drive/items?parent=0", 200},
        {"GET", api + "/transfers?page=1", 200},
        {"GET", api + "/transfers/tr-404", 404},
        {"POST", api + "/transfers", 200},
        {"GET", api + "/contacts", 200},
        {"DELETE", api + "/device", 200},  // last: it revokes the key
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        auto send = [&](const std::string& key) {
            std::string method = testCase.method;
            if (method == "GET") return client.Get(testCase.path, keyHeaders(key));
            if (method == "DELETE") return client.Delete(testCase.path, keyHeaders(key));
            return client.Post(testCase.path, keyHeaders(key), R"({"files":[]})", "application/json");
        };
        // The wrong key goes first, which matters for the DELETE: once the right key has been sent
        // there, it is revoked and the case is over.
        auto refused = send("wrong-key");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        auto envelope = parsed(refused);
        EXPECT_EQ(envelope["ok"], false);
        EXPECT_TRUE(envelope["error"].is_string() && envelope["message"].is_string());
        auto accepted = send(kKey);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->status, testCase.statusWithKey);
    }
    // The DELETE in the last case took the account away with its key, so the key that opened /me
    // in the first case now gets 401.
    EXPECT_FALSE(service.hasAccount(kKey));
    EXPECT_EQ(service.revokedKeys(), std::vector<std::string>{kKey});
    EXPECT_EQ(client.Get(api + "/me", keyHeaders(kKey))->status, 401);
}

// Each API of the service takes the key its own way: the account API as a bearer token and in "X-API-Key", the
// Drive API as a bearer token, the upload endpoints and the pre-signed storage not at all.
TEST(FakeService, EachAPIRefusesARequestThatCarriesTheKeyOtherwiseThanItsRuleSays) {
    FakeService service;
    service.addAccount(kKey, accountOf("a@example.com"));
    FakeStorageHost storage;
    FakeDriveRoutes drive(service.server(), storage, kKey);
    // The file's id also names its object on the storage host, as the path built from it below
    // shows.
    const auto file = drive.addFile(0, "a.txt", "abc");
    const std::string api(FakeService::apiPath);
    httplib::Client client(service.baseURL());
    auto created = parsed(client.Post(api + "/transfers", keyHeaders(kKey), R"({"files":[{"name":"a.txt","size":3}]})",
                                      "application/json"));
    const std::string id = created["id"], token = created["token"];
    const auto fileId = created["files"][0]["id"].get<std::int64_t>();
    std::string storageHost = storage.baseURL();
    storageHost.replace(storageHost.find("storage.localhost"), std::string("storage.localhost").size(), "127.0.0.1");
    httplib::Client storageClient(storageHost);

    const std::string key(kKey);
    const httplib::Headers both{{"Authorization", "Bearer " + key}, {"X-API-Key", key}};
    const httplib::Headers bearer{{"Authorization", "Bearer " + key}};
    const httplib::Headers apiKeyOnly{{"X-API-Key", key}};
    const httplib::Headers twoKeys{{"Authorization", "Bearer key-other"}, {"X-API-Key", key}};
    // Everything but the key is in order for this chunk: id, token and file come from the
    // creation, the offset is 0 in the query and in the header added below, and the three bytes of
    // "abc" are the declared size. That leaves the key as the reason for the 400.
    const std::string chunk = std::string(FakeService::chunkPath) + "?id=" + id + "&token=" + token +
                              "&file=" + std::to_string(fileId) + "&offset=0";
    const std::string object = "/objects/" + std::to_string(file);
    struct Case {
        const char* name;
        // A reference, since the cases share the two clients and a client cannot be copied.
        httplib::Client& to;
        const char* method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"account API, both headers", client, "GET", api + "/me", both, 200},
        {"account API, bearer only", client, "GET", api + "/me", bearer, 401},
        {"account API, X-API-Key only", client, "GET", api + "/me", apiKeyOnly, 401},
        {"account API, two different keys", client, "GET", api + "/me", twoKeys, 401},
        {"account API, bearer only, a transfer list", client, "GET", api + "/transfers?page=1", bearer, 401},
        {"Drive API, bearer", client, "GET", api + "/drive/items?parent=0", bearer, 200},
        {"Drive API, X-API-Key only", client, "GET", api + "/drive/items?parent=0", apiKeyOnly, 401},
        {"chunk, with the key", client, "POST", chunk, both, 400},
        {"completion, with the key", client, "POST", std::string(FakeService::completePath), bearer, 400},
        {"storage, with the key", storageClient, "GET", object, bearer, 400},
        {"storage, without a key", storageClient, "GET", object, {}, 200},
    };
    for (const auto& [name, to, method, path, headers, status] : cases) {
        auto sent = headers;
        if (path == chunk) sent.emplace("X-Upload-Offset", "0");
        // The two POST paths need different bodies: raw bytes for the chunk, and the id and token
        // as JSON for the completion.
        const auto result = std::string(method) == "GET"
                                ? to.Get(path, sent)
                                : to.Post(path, sent, path == chunk ? "abc" : Json{{"id", id}, {"token", token}}.dump(),
                                          path == chunk ? "application/octet-stream" : "application/json");
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, status) << name;
    }
    EXPECT_EQ(service.receivedSize(id, fileId), 0) << "a chunk sent with the key is not taken";
    // The count takes in the refused request and the served one, so refusals by the storage host
    // are recorded too.
    EXPECT_EQ(storage.count("GET", object), 2u);
}

TEST(FakeService, DriveProbeFollowsThePlan) {
    FakeService service;
    service.addAccount(kKey, accountOf("a@example.com"));
    httplib::Client client(service.baseURL());
    const std::string probe = std::string(FakeService::apiPath) + "/drive/items?parent=0";

    // accountOf sets nothing but the address, so the account starts without Drive. The switch
    // below takes effect on the next request with the same key, without a new sign-in.
    EXPECT_EQ(client.Get(probe, keyHeaders(kKey))->status, 403);
    service.setDriveIncluded(kKey, true);
    EXPECT_EQ(client.Get(probe, keyHeaders(kKey))->status, 200);
}

TEST(FakeService, DeviceTokenPollFollowsTheTestsDecisions) {
    enum class Step { poll, slowDown, approve, deny, expire };
    struct Case {
        const char* name;
        std::vector<std::pair<Step, int>> steps;  // a poll with its expected status, or an action
    };
    // 428 means still waiting. slowDown turns just the next poll into 429, after which 428 comes
    // back. Approval yields the key once: the first poll gets 200 and the one after it 410, the
    // same status as an expired code. A denial stays, so both polls after it get 403.
    const Case cases[] = {
        {"approved after waiting",
         {{Step::poll, 428},
          {Step::slowDown, 0},
          {Step::poll, 429},
          {Step::poll, 428},
          {Step::approve, 0},
          {Step::poll, 200},
          {Step::poll, 410}}},
        {"denied", {{Step::poll, 428}, {Step::deny, 0}, {Step::poll, 403}, {Step::poll, 403}}},
        {"expired", {{Step::expire, 0}, {Step::poll, 410}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeService service;
        httplib::Client client(service.baseURL());
        const std::string api(FakeService::apiPath);
        auto start = client.Post(api + "/device/start", {{"Accept", "application/json"}},
                                 R"({"name":"Poste","model":"ThinkPad","os":"Debian 12","app":"Tarvolin 1.0"})",
                                 "application/json");
        ASSERT_TRUE(start);
        ASSERT_EQ(start->status, 200);
        auto started = parsed(start);
        for (const char* key : {"device_code", "user_code", "verification_url", "verification_url_complete"}) {
            EXPECT_TRUE(started[key].is_string()) << key;
        }
        EXPECT_TRUE(started["interval"].is_number_integer() && started["expires_in"].is_number_integer());
        std::string deviceCode = started["device_code"];
        // A device is found by the short user code as well as by the device code used in the next
        // line.
        ASSERT_TRUE(service.device(started["user_code"]));
        EXPECT_EQ(service.device(deviceCode)->model, "ThinkPad");

        // The number is read for polls alone; the actions carry 0 to fill the pair.
        for (const auto& [step, expected] : testCase.steps) {
            switch (step) {
            case Step::slowDown: service.slowDownNext(deviceCode); break;
            case Step::approve: service.approveDevice(deviceCode, "key-new", "bob@example.com", "pro"); break;
            case Step::deny: service.denyDevice(deviceCode); break;
            case Step::expire: service.expireDevice(deviceCode); break;
            case Step::poll: {
                auto poll =
                    client.Post(api + "/device/token", Json{{"device_code", deviceCode}}.dump(), "application/json");
                ASSERT_TRUE(poll);
                EXPECT_EQ(poll->status, expected);
                // The approved key must work at once, so it is tried on /me inside the same step,
                // before the next poll finds the code used up.
                if (expected == 200) {
                    EXPECT_EQ(parsed(poll),
                              Json::parse(R"({"key":"key-new","account":{"email":"bob@example.com","plan":"pro"}})"));
                    auto me = client.Get(api + "/me", keyHeaders("key-new"));
                    EXPECT_EQ(parsed(me)["email"], "bob@example.com");
                }
                break;
            }
            }
        }
    }
}

// Each test starts with one transfer of two files, a.txt of 10 bytes and b.txt of 0, and a chunk
// size of 4. Sending a.txt thus takes three chunks, of 4, 4 and 2 bytes. b.txt needs none and does
// not hold up completion.
class FakeServiceUpload : public ::testing::Test {
protected:
    void SetUp() override {
        service.addAccount(kKey, accountOf("a@example.com"));
        // Set before the transfer is created, because the creation's answer tells the client which
        // chunk size to use.
        service.setChunkSize(4);
        auto created = client.Post(std::string(FakeService::apiPath) + "/transfers", keyHeaders(kKey),
                                   R"({"files":[{"name":"a.txt","size":10},{"name":"b.txt","size":0,"path":"d"}]})",
                                   "application/json");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200);
        creation = parsed(created);
        id = creation["id"];
        token = creation["token"];
    }

    // The offset goes out twice, in the query and in a header; headerOffset makes the two differ.
    // An empty chunkToken stands for the transfer's own token, so this helper cannot send an empty
    // one. The key is left out because the upload endpoints refuse requests that carry it.
    httplib::Result chunk(std::int64_t file, std::int64_t offset, const std::string& bytes,
                          std::optional<std::int64_t> headerOffset = {}, std::string chunkToken = {}) {
        std::string query = "?id=" + id + "&token=" + (chunkToken.empty() ? token : chunkToken) +
                            "&file=" + std::to_string(file) + "&offset=" + std::to_string(offset);
        httplib::Headers headers{{"X-Upload-Offset", std::to_string(headerOffset.value_or(offset))}};
        return client.Post(std::string(FakeService::chunkPath) + query, headers, bytes, "application/octet-stream");
    }

    // The id and token in the body are what identify the transfer here; no key goes with them.
    httplib::Result complete() {
        return client.Post(std::string(FakeService::completePath), Json{{"id", id}, {"token", token}}.dump(),
                           "application/json");
    }

    // Must stay above client, whose initializer asks the service for its address: members are
    // initialized in the order they are declared.
    FakeService service;
    httplib::Client client{service.baseURL()};
    Json creation;
    std::string id, token;
};

TEST_F(FakeServiceUpload, CreationAnswersIdsLinkAndChunkSize) {
    EXPECT_EQ(creation["url"], service.baseURL() + "/t/" + id);
    EXPECT_EQ(creation["chunk_size"], 4);
    ASSERT_EQ(creation["files"].size(), 2u);
    EXPECT_EQ(creation["files"][0]["name"], "a.txt");
    EXPECT_EQ(creation["files"][1]["size"], 0);
    EXPECT_NE(creation["files"][0]["id"], creation["files"][1]["id"]);
    auto list = parsed(client.Get(std::string(FakeService::apiPath) + "/transfers?page=1", keyHeaders(kKey)));
    ASSERT_EQ(list["transfers"].size(), 1u);
    EXPECT_EQ(list["transfers"][0]["id"], id);
}

TEST_F(FakeServiceUpload, ChunksMustArriveAtTheHeldOffset) {
    std::int64_t file = creation["files"][0]["id"];
    struct Case {
        const char* name;
        std::int64_t offset;
        std::string bytes;
        std::optional<std::int64_t> headerOffset;
        int status;
        std::string answer;  // exact body for 200 and 409
    };
    // The cases build on each other. After the first chunk 4 bytes are held, and the four refusals
    // that follow leave it at 4, so "efgh" at 4 still fits and brings it to 8. From there 3 more
    // bytes would make 11 of 10 and are refused, while 2 finish the file. A 409 reports the held
    // count, which tells a client where to go on.
    const Case cases[] = {
        {"first chunk", 0, "abcd", {}, 200, R"({"received":4,"done":false})"},
        {"repeated offset", 0, "abcd", {}, 409, R"({"received":4,"done":false})"},
        {"offset ahead", 8, "ijkl", {}, 409, R"({"received":4,"done":false})"},
        {"header disagrees", 4, "efgh", 5, 400, ""},
        {"larger than the chunk size", 4, "efghi", {}, 413, ""},
        {"second chunk", 4, "efgh", {}, 200, R"({"received":8,"done":false})"},
        {"beyond the file", 8, "ijk", {}, 400, ""},
        {"last chunk", 8, "ij", {}, 200, R"({"received":10,"done":true})"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto result = chunk(file, testCase.offset, testCase.bytes, testCase.headerOffset);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, testCase.status);
        if (!testCase.answer.empty()) {
            EXPECT_EQ(result->body, testCase.answer);
        }
    }
    // The offset matches the 10 bytes held, so the token is what gets this refused.
    EXPECT_EQ(chunk(file, 10, "", {}, "wrong-token")->status, 403);
    EXPECT_EQ(service.receivedBytes(id, file), "abcdefghij");
    EXPECT_EQ(service.receivedSize(id, file), 10);
    auto logged = service.server().requestsTo("POST", std::string(FakeService::chunkPath));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].headerNames().size(), logged[0].headers.size());
    EXPECT_EQ(logged[0].header("X-Upload-Offset"), "0");
}

TEST_F(FakeServiceUpload, CompletionThenFinalizingForTheConfiguredReads) {
    service.setFinalizingReads(2);
    std::int64_t file = creation["files"][0]["id"];
    // An early completion is refused and not counted: completionCount is still 1 after the one
    // that succeeds.
    EXPECT_EQ(complete()->status, 409);  // bytes missing
    ASSERT_EQ(chunk(file, 0, "abcd")->status, 200);
    ASSERT_EQ(chunk(file, 4, "efgh")->status, 200);
    ASSERT_EQ(chunk(file, 8, "ij")->status, 200);

    ASSERT_EQ(complete()->status, 200);

    EXPECT_EQ(service.completionCount(id), 1);
    std::vector<std::string> statuses;
    for (int read = 0; read < 3; ++read) {
        auto summary = client.Get(std::string(FakeService::apiPath) + "/transfers/" + id, keyHeaders(kKey));
        // Each GET of the transfer uses up one of the two finalizing reads, so one more request
        // for it before or inside this loop would shift the whole list.
        statuses.push_back(parsed(summary)["status"]);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"finalizing", "finalizing", "completed"}));
}

TEST(TempDir, IsPrivateAndRemovedWithItsContents) {
    // Declared outside the block so that the path can still be checked once the folder object is
    // gone.
    std::filesystem::path kept;
    {
        TempDir folder;
        kept = folder.path();
        struct stat info {};
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: 0700 gives the owner full
        // access and others none.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::filesystem::create_directories(folder / "a" / "b");
        std::ofstream(folder / "a" / "b" / "f") << "x";
        // Without write permission on "a", an ordinary user cannot delete "b" inside it, so a
        // plain recursive removal would fail. The destructor has to cope with that.
        std::filesystem::permissions(folder / "a",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace testsupport
