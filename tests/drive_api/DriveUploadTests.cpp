// Uploads against a service that answers badly on purpose: chunk offsets sent
// back and forth end within their bound, and a part size no offset can hold
// is refused before anything is sent.

#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveError.h"
#include "tests/drive_api/DriveTestBytes.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/LocalNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClock.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>

using namespace vennacor;
using namespace testsupport;
using drivetests::pattern;
using platform::fileprovider::Progress;

namespace {

constexpr const char* key = "drive-key";
constexpr std::int64_t mebibyte = 1024 * 1024;

// Gives the client the same key the fake routes are built with, without a keyring.
class StaticKey final : public APIKeySource {
public:
    std::optional<std::string> loadAPIKey() override { return key; }
};

// Members are built in the order they are declared and destroyed in reverse. The server comes
// first because the routes and the base URL of `api` need it, and the clock comes before `api`,
// which is given its address, so neither goes away while `api` still exists.
class DriveUploadTest : public ::testing::Test {
protected:
    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        const auto file = folder / name;
        // The stream is a temporary: it is closed, and its bytes written out, at the end of this
        // statement, so the file is complete when the path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    std::size_t chunkRequests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.ends_with("/chunk") ? 1 : 0;
        return count;
    }

    FakeServer server;
    FakeStorageHost storage;
    FakeDriveRoutes drive{server, storage, key};
    platform::TestClock clock;
    DriveAPI api{{server.baseURL() + "/api/v1", nullptr, nullptr, std::make_shared<StaticKey>(),
                  std::make_shared<platform::dbus::LocalNotificationCenter>(), &clock}};
    TempDir folder;
};

// One script of answers and what must come of it. When `completes` is false the upload has to end
// in a bad-response error, after exactly `chunkRequests` requests.
struct ChunkAnswersCase {
    const char* name;
    std::vector<Fault> answers;  // the first chunk answers, in order; the fake's own route answers after them
    std::size_t chunkRequests;
    bool completes;
};

Fault accepted() { return Fault::status(200, R"({"received":0})"); }
// The refusal names the offset the service claims to have reached, which may lie behind what it
// accepted before.
Fault sentBackTo(std::int64_t received) {
    return Fault::status(409, R"({"error":"offset_mismatch","received":)" + std::to_string(received) + "}");
}

std::vector<ChunkAnswersCase> chunkAnswersCases() {
    const auto back = sentBackTo(0);
    // In the last case the first chunk is accepted by the script alone, so the fake has none of
    // it. Request 2 is sent back to 0, and requests 3 to 5 carry the 20 MiB to the fake's own
    // route: five in all. In the second case the same loss happens again at request 4, and the
    // upload ends there although more answers are queued.
    return {
        {"SentBackForEver", {back.times(20)}, 3, false},
        {"AcceptedThenSentBackEachTime",
         {accepted(), back, accepted(), back, accepted(), back, accepted(), back, accepted(), back},
         4,
         false},
        {"CreepingBelowTheFurthestOffset",
         {accepted(), accepted(), sentBackTo(8 * mebibyte), accepted(), sentBackTo(8 * mebibyte), accepted()},
         5,
         false},
        // A service that lost what it had accepted once is followed back, then on.
        {"SentBackOnceThenOn", {accepted(), back}, 5, true},
    };
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test beside the one DriveUploadTest already has.
class ChunkAnswersTest : public DriveUploadTest, public ::testing::WithParamInterface<ChunkAnswersCase> {};

TEST_P(ChunkAnswersTest, EndWhenTheOffsetStopsPassingItsFurthestPoint) {
    const auto content = pattern(20 * mebibyte);
    const auto file = writeFile("big.bin", content);
    for (const auto& answer : GetParam().answers) server.addFault("POST", PathMatch::regex(".*/chunk"), answer);
    Progress progress;
    std::optional<DriveError> failure;
    std::optional<DriveItem> item;
    try {
        item = api.upload(file, 0, "big.bin", progress);
    } catch (const DriveError& error) {
        // Kept rather than checked here, so that the number of requests is compared for both
        // outcomes first.
        failure = error;
    }
    EXPECT_EQ(chunkRequests(), GetParam().chunkRequests);
    if (GetParam().completes) {
        ASSERT_TRUE(item);
        EXPECT_EQ(drive.uploadedContent(item->id), content);
    } else {
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, DriveError::badResponse());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ChunkAnswersTest, ::testing::ValuesIn(chunkAnswersCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A real answer for 2500 bytes is taken from the service, then its part fields are overwritten, so
// the sizes are the only thing wrong with it.
TEST_F(DriveUploadTest, APartSizeNoOffsetCanHoldIsRefusedBeforeAnyPut) {
    drive.setUploadMode("direct", 1000);
    const auto file = writeFile("f", pattern(2500));
    auto answer = api.initUpload(0, "f", 2500, "2500-0-0");
    struct Case {
        std::int64_t partSize;
        std::int64_t parts;
        std::vector<std::int64_t> have;
    };
    // 2^62 doubled is 2^63, one more than std::int64_t holds, and the maximum doubled is further
    // past it. Half the maximum is 2^62 - 1: doubled it still fits, as 2^63 - 2, but three times
    // it does not.
    for (const auto& [partSize, parts, have] :
         {Case{std::int64_t{1} << 62, 3, {1, 2}}, Case{std::numeric_limits<std::int64_t>::max(), 3, {1, 2}},
          Case{std::numeric_limits<std::int64_t>::max() / 2, 3, {1}}}) {
        answer.partSize = partSize;
        answer.parts = parts;
        answer.have = have;
        const DriveAPI::OpenFile open(file);
        Progress progress;
        try {
            api.uploadParts(answer, open, 2500, progress);
            ADD_FAILURE() << partSize;
        } catch (const DriveError& error) {
            EXPECT_EQ(error, DriveError::badResponse()) << partSize;
        }
    }
    // Counted once for the three sizes together: neither the opening of the upload nor a refused
    // part may have reached the storage host.
    EXPECT_EQ(storage.requests().size(), 0u);
}

}  // namespace
