// Storage downloads against each answer HTTP leaves to a storage host: the
// file is always one object whole. Kept bytes are resumed only under a
// validator that proves them (a strong entity tag, or a date at least a minute
// old) and are otherwise asked for again and compared; a host that refuses a
// range is asked for whole objects; a body cut off, even without Content-Length
// or a TLS close_notify, is a failed attempt and never a whole file.

#include "Platform/Http/HttpClient.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveError.h"
#include "tests/drive_api/DriveTestBytes.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/NoWaitClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

using namespace vennacor;
using namespace testsupport;
using drivetests::pattern;
using drivetests::readAll;
using platform::fileprovider::Progress;
using Behaviour = FakeStorageHost::Behaviour;

namespace {

struct Host {
    const char* name;
    Behaviour behaviour;
    bool tls = false;
    bool provesByValidator = true;  // sends a validator that may go in "If-Range"
};

void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

const Host hosts[] = {
    {"EntityTagAndDate", {}},
    {"EntityTagOnly", {.validators = Behaviour::Validators::entityTagOnly}},
    {"DateOnly", {.validators = Behaviour::Validators::lastModifiedOnly}},
    {"DateOnlyJustStored",
     {.validators = Behaviour::Validators::lastModifiedOnly, .objectAge = std::chrono::seconds(0)},
     false,
     false},
    {"NoValidators", {.validators = Behaviour::Validators::none}, false, false},
    {"RangesIgnored", {.ranges = Behaviour::Ranges::ignored}},
    {"RangesIgnoredNoValidators",
     {.validators = Behaviour::Validators::none, .ranges = Behaviour::Ranges::ignored},
     false,
     false},
    {"RangesRefused", {.ranges = Behaviour::Ranges::refused}},
    {"RangesRefusedWhole", {.ranges = Behaviour::Ranges::refusedWhole}},
    {"BodiesEndedByTheConnection", {.closeDelimited = true}},
    {"BodiesEndedByTheConnectionNoValidatorsOverTLS",
     {.validators = Behaviour::Validators::none, .closeDelimited = true},
     true,
     false},
    {"EntityTagAndDateOverTLS", {}, true},
};

constexpr std::size_t objectSize = 300000;

class DriveStorageHostsTest : public ::testing::TestWithParam<Host> {
protected:
    // The host's behaviour, with something more it does, and its object stored under it.
    void behave(const std::function<void(Behaviour&)>& change = {}) {
        auto behaviour = GetParam().behaviour;
        if (change) change(behaviour);
        storage.behave(behaviour);
        storage.putObject("/o", content);
    }

    // What no host may be sent by one download (from the request numbered `from`): a validator that cannot
    // prove kept bytes, or a range after one was refused.
    void expectOnlyProvableRequests(std::size_t from = 0) {
        bool refused = false;
        const auto requests = storage.requests();
        for (const auto& request : std::vector(requests.begin() + static_cast<std::ptrdiff_t>(from), requests.end())) {
            if (!GetParam().provesByValidator) {
                EXPECT_FALSE(request.header("If-Range")) << *request.header("If-Range");
            }
            if (refused) {
                EXPECT_FALSE(request.header("Range")) << *request.header("Range");
            }
            refused |= GetParam().behaviour.ranges == Behaviour::Ranges::refused && request.header("Range");
        }
    }

    FakeStorageHost storage{FakeStorageHost::Options{.tls = GetParam().tls}};
    NoWaitClock clock;
    DriveAPI api{{"http://127.0.0.1:9/api/v1", nullptr,
                  std::make_shared<platform::http::CurlHttpClient>(
                      platform::http::CurlHttpClient::Options{TestCertificate::shared().caFile()}),
                  nullptr, nullptr, &clock}};
    TempDir folder;
    const std::string content = pattern(objectSize);
};

TEST_P(DriveStorageHostsTest, ABodyCutOffIsFollowedByTheRestAndTheFileIsTheObjectWhole) {
    behave([](Behaviour& behaviour) { behaviour.closeAfter = 100000; });
    Progress progress(objectSize);
    const auto file = api.download(storage.url("/o"), folder.path(), progress, {}, objectSize);
    EXPECT_TRUE(readAll(file) == content);
    EXPECT_GE(storage.count("GET", "/o"), 2u);
    expectOnlyProvableRequests();
}

TEST_P(DriveStorageHostsTest, AHeadRangeThenTheRestIsOneObjectWhole) {
    behave();
    const auto partial = folder / "o.partial";
    int bounds = 0;
    const auto bound = [&](std::uint64_t) -> std::optional<std::uint64_t> {
        return ++bounds == 1 ? 100000 : UINT64_MAX;
    };
    std::vector<std::uint64_t> landed;
    Progress progress(objectSize);
    api.downloadInto(
        storage.url("/o"), partial, progress, {}, objectSize, [&](auto end) { landed.push_back(end); }, bound);
    EXPECT_TRUE(readAll(partial) == content);
    EXPECT_TRUE(std::is_sorted(landed.begin(), landed.end()));  // what readers had stays theirs
    EXPECT_EQ(landed.back(), objectSize);
    expectOnlyProvableRequests();
}

TEST_P(DriveStorageHostsTest, AnObjectReplacedBetweenTwoRequestsIsNeverMixed) {
    behave([](Behaviour& behaviour) { behaviour.replacedAfterFirstGet = true; });
    const auto partial = folder / "o.partial";
    // The head only: its first request, then the fetch stops and keeps its bytes.
    Progress progress(objectSize);
    const auto head = [](std::uint64_t end) -> std::optional<std::uint64_t> {
        if (end <= 100000) return 100000;
        return std::nullopt;
    };
    EXPECT_THROW(api.downloadInto(
                     storage.url("/o"), partial, progress, {}, objectSize, [](std::uint64_t) {}, head),
                 DriveError);
    expectOnlyProvableRequests();
    const auto before = storage.requests().size();
    std::vector<std::uint64_t> landed;
    api.downloadInto(storage.url("/o"), partial, progress, {}, objectSize, [&](auto end) { landed.push_back(end); });
    EXPECT_TRUE(readAll(partial) == FakeStorageHost::replacement(content));
    EXPECT_EQ(landed.back(), objectSize);
    expectOnlyProvableRequests(before);
}

INSTANTIATE_TEST_SUITE_P(StorageHosts, DriveStorageHostsTest, ::testing::ValuesIn(hosts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
