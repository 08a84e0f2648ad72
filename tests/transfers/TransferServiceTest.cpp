// The transfer engine against the fake service: creation, the record, the
// chunk loop with its offsets, four files at a time, finalisation, and the
// faults it must not pass off as success.

#include "Platform/Log/Log.h"
#include "Tarvolin/Transfers/PendingTransfersFile.h"
#include "Tarvolin/Transfers/TransferService.h"
#include "tests/transfers/TransferTestEnvironment.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace transfertests {
namespace {

using namespace tarvolin;
using std::chrono::seconds;
using testsupport::Fault;

// Runs the engine on a thread of its own, mostly while the test thread moves a test clock, then
// compares what is left: the states the sink heard, the requests the service logged, and the
// record in memory and on disk. Faults, scripted answers and sink hooks are put in place before a
// run starts, since they take effect during it. Restart cases save a record first and then build a
// new engine over it. File sizes are picked against this chunk size: 20 KiB goes out at offsets 0,
// 8192 and 16384, the last chunk holding 4096 bytes.
constexpr std::int64_t chunk = 8192;
constexpr const char* chunkPath = "/api/upload/chunk";

// Gives each test its own service, clock, sink and engine. The helpers come in two groups: some
// run the engine to its end, the others read back what the service was asked or prepare the state
// an earlier run would have left.
class TransferServiceTest : public ::testing::Test {
protected:
    // The offsets written out in the tests hold only for this chunk size; a test that wants
    // another one sets it again in its own body.
    void SetUp() override { env.service.setChunkSize(chunk); }

    // Starts the transfer and moves the test clock through its waits until it ends.
    std::vector<std::chrono::nanoseconds> runToEnd(const TransferDraft& draft) {
        // The run blocks until the transfer ends, and it may wait on the test clock, so it needs a
        // thread other than the one that moves that clock. The jthread joins when the function
        // returns, so the references it captured stay valid and the engine has finished by the
        // time the caller checks anything.
        std::jthread run([&] { engine->start(id, draft, sink); });
        // The waits handed back are what the retry and finalisation tests compare with the
        // expected pauses.
        return env.driveClockUntil([&] { return sink.ended(id); });
    }
    std::vector<std::chrono::nanoseconds> resumeToEnd() {
        std::jthread run([&] { engine->resume(id, sink); });
        return env.driveClockUntil([&] { return sink.ended(id); });
    }

    // (file id, offset) of every chunk request, in arrival order.
    std::vector<std::pair<std::int64_t, std::int64_t>> chunkRequests() const {
        std::vector<std::pair<std::int64_t, std::int64_t>> result;
        // Reads the server's log, so it counts requests that were answered by a scripted fault as
        // well as those the fake's own route served.
        for (const auto& request : env.service.server().requestsTo("POST", chunkPath))
            result.emplace_back(std::stoll(*request.param("file")), std::stoll(*request.param("offset")));
        return result;
    }
    // Files upload in parallel, so the order of chunks between files is not fixed; only the order
    // within one file can be compared with a list.
    std::vector<std::int64_t> offsetsOf(std::int64_t fileId) const {
        std::vector<std::int64_t> offsets;
        for (auto [file, offset] : chunkRequests())
            if (file == fileId) offsets.push_back(offset);
        return offsets;
    }
    // Needs at least one reported state, as back() on an empty list is undefined; call it after a
    // run has ended.
    TransferUploadState lastState() const { return sink.states(id).back(); }

    // A transfer of `file` created on the service, which holds its first `held` bytes.
    CreateTransferResponse createdHolding(const TransferDraft& draft, const std::filesystem::path& file,
                                          std::int64_t held) {
        // Talks to the API directly, with the same request the engine would build, so the service
        // knows the transfer while the engine and its pending file do not.
        auto created = env.api.createTransfer(TransferService::makeRequest(draft));
        auto bytes = readWholeFile(file);
        // Sends whole chunks, so `held` must be a multiple of the chunk size or the full file
        // size. With 8192 only offset 0 is sent; with 20480 the offsets are 0, 8192 and 16384, and
        // substr cuts the last piece to the 4096 bytes that remain.
        for (std::int64_t offset = 0; offset < held; offset += chunk)
            env.api.uploadChunk(created.id, created.token, created.files[0].id, offset, bytes.substr(offset, chunk));
        return created;
    }
    // The record an earlier run left of the draft's one file, read by a new engine.
    void recordLeftByAnEarlierRun(const CreateTransferResponse& created, const TransferDraft& draft,
                                  std::int64_t recorded, bool done) {
        const auto& entry = draft.files[0];
        // The recorded count is independent of what the service really holds, which lets a test
        // make the two disagree. The closing false marks the transfer as not completed.
        PersistedTransfer record{
            id,
            created.id,
            created.token,
            created.url,
            created.chunkSize,
            {{created.files[0].id, entry.name, entry.size, std::nullopt, entry.rootBookmark, "", recorded, done}},
            false};
        // The file has to be saved before the engine is built on the next line, because the new
        // engine takes its records from it.
        PendingTransfersFile(env.pendingFile()).save({{id, record}});
        engine = std::make_unique<TransferService>(env.api, env.clock, env.pendingFile());
        // Drops the requests made while preparing the transfer, so that chunkRequests() afterwards
        // shows only what the resumed run sent.
        env.service.server().clearLog();
    }

    // Members are destroyed in reverse order: the engine goes first, while the API, clock and sink
    // it was given still exist. Keep the engine below them.
    Environment env;
    RecordingSink sink;
    std::unique_ptr<TransferService> engine = std::make_unique<TransferService>(env.api, env.clock, env.pendingFile());
    Uuid id = Uuid::random();
};

TEST_F(TransferServiceTest, UploadsEveryFileInChunksAndCompletesWithTheCreationLink) {
    // The three sizes cover a short last chunk (20 KiB is 8192 + 8192 + 4096), a file with nothing
    // to send, and a second file of two chunks (8192 + 4096). That makes five chunks and 32 KiB in
    // total.
    auto a = env.writeFile("a.bin", 20 * 1024, 1);
    auto empty = env.writeFile("empty.bin", 0, 2);
    auto c = env.writeFile("c.bin", 12 * 1024, 3);
    runToEnd(env.draftOf({a, empty, c}));

    auto transfer = env.service.transfers().at(0);
    auto states = sink.states(id);
    // Guards the indexing below: states[1] and states[size - 3] would read outside the list if the
    // run had ended early.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), TransferUploadState{TransferUploadState::Creating{}});
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(states[1], (TransferUploadState{TransferUploadState::Uploading{0, 32 * 1024}}));
    EXPECT_EQ(states[states.size() - 2], TransferUploadState{TransferUploadState::Finalizing{}});
    EXPECT_EQ(states.back(), TransferUploadState{TransferUploadState::Completed{transfer.url}});
    // One progress report after each of the five chunks.
    EXPECT_EQ(states.size(), 1u + 1u + 5u + 2u);
    EXPECT_EQ(states[states.size() - 3], (TransferUploadState{TransferUploadState::Uploading{32 * 1024, 32 * 1024}}));
    // Kept in step chunk by chunk across the parallel files: the whole size each time, never a count going back.
    std::int64_t sentBefore = 0;
    // Only Uploading states carry counts, so the others are passed over. An equal count is
    // accepted; a lower one would mean that one file's progress had overwritten another's.
    for (const auto& state : states) {
        const auto* uploading = state.as<TransferUploadState::Uploading>();
        if (!uploading) continue;
        EXPECT_EQ(uploading->totalBytes, 32 * 1024);
        EXPECT_GE(uploading->sentBytes, sentBefore);
        sentBefore = uploading->sentBytes;
    }

    // The service lists the files in the order of the draft, so index 0 is a.bin, 1 the empty file
    // and 2 c.bin.
    EXPECT_EQ(offsetsOf(transfer.files[0].id), (std::vector<std::int64_t>{0, 8192, 16384}));
    // An empty file costs no chunk request at all, yet the transfer still completes with it.
    EXPECT_TRUE(offsetsOf(transfer.files[1].id).empty());
    EXPECT_EQ(offsetsOf(transfer.files[2].id), (std::vector<std::int64_t>{0, 8192}));
    EXPECT_EQ(env.service.receivedBytes(transfer.id, transfer.files[0].id), readWholeFile(a));
    EXPECT_EQ(env.service.receivedBytes(transfer.id, transfer.files[2].id), readWholeFile(c));
    EXPECT_EQ(transfer.completions, 1);

    // The removal is checked twice, in the engine's memory and in the file, since one could
    // succeed without the other.
    EXPECT_TRUE(engine->persistedIds().empty());
    EXPECT_EQ(readWholeFile(env.pendingFile()), "[]");
}

// One draft and the JSON expected from it. `json` is only the tail that follows the files array,
// so it starts with a comma and ends with the closing brace of the whole object.
struct RequestCase {
    const char* name;
    TransferMode mode;
    std::vector<std::string> recipients;
    std::string message;
    std::optional<std::string> password;
    bool singleDownload;
    const char* json;
};

// Needs no service or engine, because makeRequest is static and builds the request from the draft
// alone.
class CreationRequestTest : public ::testing::TestWithParam<RequestCase> {};

// Compares the serialised text, not the parsed values, so the order of the fields counts as well
// as their presence.
TEST_P(CreationRequestTest, LeavesOutWhatTheDraftDoesNotSet) {
    const auto& row = GetParam();
    TransferDraft draft;
    // The first file has no folder and so must produce no "path" key. The second has one,
    // "Photos/2024", which is sent as its path, while its "2024/b.txt" must not appear in the
    // request.
    draft.files.push_back({Uuid::random(), {"bookmark"}, "", std::nullopt, "a.txt", 3});
    draft.files.push_back({Uuid::random(), {"bookmark"}, "2024/b.txt", "Photos/2024", "b.txt", 0});
    draft.mode = row.mode;
    draft.recipients = row.recipients;
    draft.message = row.message;
    draft.password = row.password;
    draft.singleDownload = row.singleDownload;
    EXPECT_EQ(TransferService::makeRequest(draft).toJson().dump(),
              std::string(R"({"files":[{"name":"a.txt","size":3},{"name":"b.txt","size":0,"path":"Photos/2024"}])") +
                  row.json);
}

// Recipients go out only in email mode and only when there are some. An empty message or password
// is left out, but a message of one space is kept as typed. "delete_after_download" appears only
// when it is true, whereas "expire_days" is present in each row.
INSTANTIATE_TEST_SUITE_P(
    Drafts, CreationRequestTest,
    ::testing::Values(
        RequestCase{
            "LinkWithRecipients", TransferMode::link, {"a@b.fr"}, "", std::nullopt, false, R"(,"expire_days":7})"},
        RequestCase{"EmailWithoutRecipients", TransferMode::email, {}, "", std::nullopt, false, R"(,"expire_days":7})"},
        RequestCase{"EmailWithRecipients",
                    TransferMode::email,
                    {"a@b.fr", "c@d.fr"},
                    "",
                    std::nullopt,
                    false,
                    R"(,"recipients":["a@b.fr","c@d.fr"],"expire_days":7})"},
        RequestCase{"BlankMessageSentUnchanged",
                    TransferMode::link,
                    {},
                    " ",
                    std::nullopt,
                    false,
                    R"(,"message":" ","expire_days":7})"},
        RequestCase{"EmptyPassword", TransferMode::link, {}, "", std::string(), false, R"(,"expire_days":7})"},
        RequestCase{"Password",
                    TransferMode::link,
                    {},
                    "",
                    std::string("s3cret"),
                    false,
                    R"(,"password":"s3cret","expire_days":7})"},
        RequestCase{"SingleDownload",
                    TransferMode::link,
                    {},
                    "",
                    std::nullopt,
                    true,
                    R"(,"expire_days":7,"delete_after_download":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The draft has two files and the answer names one. Going on would complete a transfer that lacks
// b.bin, so the run must end before a record is kept or a chunk is sent.
TEST_F(TransferServiceTest, AnAnswerListingFewerFilesFailsInsteadOfCompleting) {
    // Has to exist before the run to catch what the run logs.
    platform::log::CapturingSink log;
    env.service.setCreateTransferBody(
        R"({"id":"tr-x","token":"t","url":"http://127.0.0.1/t/x","files":[{"id":1,"name":"a.bin","size":5}],"chunk_size":8192})");
    runToEnd(env.draftOf({env.writeFile("a.bin", 5, 1), env.writeFile("b.bin", 5, 2)}));

    EXPECT_EQ(
        lastState(),
        TransferUploadState{TransferUploadState::Failed{"Le service n’a pas accepté tous les fichiers du transfert."}});
    // No record means that a later start has nothing to resume from this refused creation.
    EXPECT_TRUE(engine->persistedIds().empty());
    EXPECT_TRUE(chunkRequests().empty());
    EXPECT_TRUE(log.contains("Transfer failed:"));
}

// The same failure is told twice: the log gets the error value for diagnosis, the sink gets a
// sentence for the user. Both are checked so that neither text leaks into the other's place.
TEST_F(TransferServiceTest, AFailedCreationIsLoggedWithTheErrorValueAndReportedInFrench) {
    platform::log::CapturingSink log;
    env.service.server().addFault("POST", "/api/v1/transfers", Fault::status(401));
    runToEnd(env.draftOf({env.writeFile("a.bin", 5, 1)}));

    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Failed{"Votre clé d’accès a été révoquée."}});
    EXPECT_TRUE(log.contains("Transfer failed: APIError.unauthorized"));
    EXPECT_TRUE(engine->persistedIds().empty());
}

struct BadInputCase {
    const char* name;
    std::function<void(Environment&, TransferDraft&)> arrange;  // after the draft is made
    std::string failure;                                        // part of the reported text
    bool recorded;                                              // the record stays for a later run
};

// Takes the engine and helpers from the fixture and the row from WithParamInterface, since
// TestWithParam would bring in a second Test base.
class BadInputTest : public TransferServiceTest, public ::testing::WithParamInterface<BadInputCase> {};

// Reaching the end of runToEnd is itself part of the check, as an engine that looped on the bad
// input would not report an end.
TEST_P(BadInputTest, FailsWithAClearTextAndNeverLoops) {
    // The draft takes its sizes here, before the row changes anything, so a file altered by
    // `arrange` no longer matches what the draft says of it.
    auto draft = env.draftOf({env.writeFile("a.bin", 20 * 1024, 1), env.writeFile("b.bin", 4 * 1024, 2)});
    GetParam().arrange(env, draft);
    runToEnd(draft);

    auto state = lastState();
    ASSERT_TRUE(state.is<TransferUploadState::Failed>());
    // An empty `failure` is found at position 0 of whatever text is reported, so a row with one
    // checks only that the run failed.
    EXPECT_NE(state.as<TransferUploadState::Failed>()->message.find(GetParam().failure), std::string::npos)
        << state.as<TransferUploadState::Failed>()->message;
    EXPECT_EQ(engine->persistedTransfer(id).has_value(), GetParam().recorded);
}

// The negative size is refused before a record is made, so nothing is kept. The other three fail
// once the transfer exists on the service, and their record stays so that a later run can go on
// with it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadInputCase{"NegativeSize", [](Environment&, TransferDraft& draft) { draft.files[1].size = -1; },
                     "La taille du fichier « b.bin » est invalide.", false},
        BadInputCase{"ChunkSizeZero", [](Environment& env, TransferDraft&) { env.service.setChunkSize(0); },
                     "taille de morceau invalide", true},
        BadInputCase{"FileShrankAfterItWasChosen",
                     [](Environment& env, TransferDraft&) {
                         // Leaves 10240 of the 20480 bytes the draft announced, so the file ends
                         // in the middle of the second chunk.
                         std::filesystem::resize_file(env.folder / "files" / "a.bin", 10 * 1024);
                     },
                     "a raccourci", true},
        BadInputCase{"FileGone",
                     [](Environment& env, TransferDraft&) { std::filesystem::remove(env.folder / "files" / "b.bin"); },
                     "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A script of counts the service claims to have received, with the number of requests the engine
// may make before it gives up or completes.
struct ChunkAnswerCase {
    const char* name;
    std::vector<std::int64_t> answers;  // scripted "received" counts; the fake's own route answers after them
    std::size_t chunkRequests;          // requests the engine makes in all
    bool completes;
};

class ChunkAnswerTest : public TransferServiceTest, public ::testing::WithParamInterface<ChunkAnswerCase> {};

// The service's count must pass its furthest point within three rounds, whatever it does in between.
TEST_P(ChunkAnswerTest, EndsWhenTheCountStopsPassingItsFurthestPoint) {
    // The answers are queued in order, one per chunk request. Each one says "done":false, so the
    // count alone tells the engine where to go next.
    for (auto received : GetParam().answers)
        env.service.server().addFault(
            "POST", chunkPath, Fault::status(200, R"({"received":)" + std::to_string(received) + R"(,"done":false})"));
    runToEnd(env.draftOf({env.writeFile("a.bin", 20 * 1024, 1)}));

    // An exact count catches both an engine that gives up too early and one that keeps asking
    // after its rounds are used up.
    EXPECT_EQ(chunkRequests().size(), GetParam().chunkRequests);
    if (GetParam().completes) {
        EXPECT_TRUE(lastState().is<TransferUploadState::Completed>());
    } else {
        EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Failed{
                                   "Le service n’avance plus dans la réception de « a.bin »."}});
    }
}

// Rounds are counted from the furthest point, not from the last answer. For 8192, 16384, 8192,
// 16384, 8192 the furthest point is reached at the second answer and three more do not pass it, so
// the fifth request is the last. In the row that completes, 8192 and 0 are followed by real
// answers of 8192, 16384 and 20480: the point is passed in time, after five requests in all.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChunkAnswerTest,
    ::testing::Values(ChunkAnswerCase{"StuckAtZero", {0, 0, 0}, 3, false},
                      ChunkAnswerCase{"ForwardAndBackWithoutEnd", {8192, 0, 8192, 0, 8192, 0, 8192, 0}, 4, false},
                      ChunkAnswerCase{"OneTwoOneTwo", {8192, 16384, 8192, 16384, 8192, 16384, 8192}, 5, false},
                      ChunkAnswerCase{"CreepingBackBelowTheFurthest", {16384, 8192, 12288, 16000}, 4, false},
                      // A service that lost bytes once is followed back and then forward.
                      ChunkAnswerCase{"OneStepBackThenOn", {8192, 0}, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets the record's count against the service's count. `offsets` lists the requests the engine
// must make, including the one by which it finds out that the two differ.
struct ResumeCase {
    const char* name;
    std::int64_t serviceHolds;  // bytes the service has of the 20 KiB file
    std::int64_t recorded;      // sentBytes of the record
    std::vector<std::int64_t> offsets;
};

class ResumeTest : public TransferServiceTest, public ::testing::WithParamInterface<ResumeCase> {};

// The first request goes out at the recorded offset, and the answer then moves the engine to where
// the service really is.
TEST_P(ResumeTest, ContinuesFromTheServicesCount) {
    auto file = env.writeFile("a.bin", 20 * 1024, 7);
    auto draft = env.draftOf({file});
    auto created = createdHolding(draft, file, GetParam().serviceHolds);
    auto bytes = readWholeFile(file);
    // The file is recorded as not done even when its whole size is recorded, so the engine has to
    // conclude from the count that nothing is left to send.
    recordLeftByAnEarlierRun(created, draft, GetParam().recorded, false);
    resumeToEnd();

    EXPECT_EQ(offsetsOf(created.files[0].id), GetParam().offsets);
    // The first report shows the recorded count, even where the service holds more or less,
    // because no chunk has been answered yet.
    EXPECT_EQ(sink.states(id).front(),
              (TransferUploadState{TransferUploadState::Uploading{GetParam().recorded, 20 * 1024}}));
    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Completed{created.url}});
    // Compares the content too: a wrong step back or forward could give the right length with
    // misplaced bytes.
    EXPECT_EQ(env.service.receivedBytes(created.id, created.files[0].id), bytes);
}

// With 16384 held and 0 recorded, the chunk at 0 is answered with 16384 and the engine skips the
// middle one. With 8192 held and 16384 recorded, the answer 8192 sends it back, so 16384 is
// requested twice.
INSTANTIATE_TEST_SUITE_P(Offsets, ResumeTest,
                         ::testing::Values(ResumeCase{"FromTheRecordedCount", 8192, 8192, {8192, 16384}},
                                           ResumeCase{"ServiceHoldsMore", 16384, 0, {0, 16384}},
                                           ResumeCase{"ServiceHoldsLess", 8192, 16384, {16384, 8192, 16384}},
                                           ResumeCase{
                                               "EverythingSentGoesStraightToFinalisation", 20 * 1024, 20 * 1024, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first run is stopped inside one of its own reports, which keeps it certainly alive while
// resume() is called for the same id.
TEST_F(TransferServiceTest, ResumingATransferThatIsRunningStartsNoSecondRun) {
    auto file = env.writeFile("a.bin", 20 * 1024, 4);
    std::mutex gateMutex;
    std::condition_variable gate;
    // Both flags are read and written under gateMutex: `held` tells the test that the run is
    // stopped, `released` tells the run to go on.
    bool held = false, released = false;
    // The hook blocks the thread that reports, so the engine makes no progress past that report
    // until it is let go.
    sink.setHook([&](const TransferUploadState& state) {
        if (!state.is<TransferUploadState::Uploading>()) return;
        std::unique_lock lock(gateMutex);
        // Only the first Uploading report is held; later ones find the flag set and pass straight
        // through.
        if (held) return;
        held = true;
        gate.notify_all();
        // Waiting gives up the mutex, which the test thread needs in order to see `held` and later
        // to set `released`.
        gate.wait(lock, [&] { return released; });
    });
    std::jthread run([&] { engine->start(id, env.draftOf({file}), sink); });
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, seconds(10), [&] { return held; }));
    }

    // A separate sink shows reports of a second run that would be lost among the first run's own.
    RecordingSink second;
    engine->resume(id, second);  // returns at once: the first run owns the transfer
    EXPECT_EQ(second.count(), 0u);

    {
        // Changed under the mutex, so the change cannot fall between the hook's check of the flag
        // and its sleep, where the notification would be missed.
        std::lock_guard lock(gateMutex);
        released = true;
    }
    gate.notify_all();
    env.driveClockUntil([&] { return sink.ended(id); });
    auto transfer = env.service.transfers().at(0);
    // Each offset appears once, so no second run sent the same chunks alongside the first.
    EXPECT_EQ(offsetsOf(transfer.files[0].id), (std::vector<std::int64_t>{0, 8192, 16384}));
    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Completed{transfer.url}});
    // Checked again after the end, because a second run started late would not have shown in the
    // earlier count.
    EXPECT_EQ(second.count(), 0u);
}

// A record that outlived its transfer (its removal failed, then the program quit): the start
// asks the service first and sends nothing it already has.
struct CompleteOnServiceCase {
    const char* name;
    std::int64_t recorded;  // sentBytes the record kept of the 20 KiB file
    bool recordedDone;
    int finalizingReads;  // reads the service still answers "finalizing"
    std::vector<TransferUploadState> reportsBeforeTheEnd;
};

// Both the service and the record are prepared by the fixture's helpers; a row varies only how far
// behind the record is and how long the service goes on finalising.
class CompleteOnServiceTest : public TransferServiceTest,
                              public ::testing::WithParamInterface<CompleteOnServiceCase> {};

TEST_P(CompleteOnServiceTest, EndsCompletedWithItsLinkWithoutSendingAgain) {
    auto file = env.writeFile("a.bin", 20 * 1024, 7);
    auto draft = env.draftOf({file});
    env.service.setFinalizingReads(GetParam().finalizingReads);
    auto created = createdHolding(draft, file, 20 * 1024);
    // This is the one completion the transfer gets. The count of 1 checked at the end therefore
    // means that the resumed engine sent none of its own.
    env.api.completeUpload(created.id, created.token);
    recordLeftByAnEarlierRun(created, draft, GetParam().recorded, GetParam().recordedDone);
    resumeToEnd();

    auto reports = sink.states(id);
    // Must stop the test here, as back() and pop_back() need at least one report.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), TransferUploadState{TransferUploadState::Completed{created.url}});
    // The last report holds a link known only at run time, so it is checked by itself and taken
    // off before the rest is compared with the table.
    reports.pop_back();
    EXPECT_EQ(reports, GetParam().reportsBeforeTheEnd);
    EXPECT_TRUE(chunkRequests().empty());
    EXPECT_EQ(env.service.completionCount(created.id), 1);
    EXPECT_TRUE(engine->persistedIds().empty());
    EXPECT_TRUE(PendingTransfersFile(env.pendingFile()).load().empty());
}

// When the service already calls the transfer complete, the link is the only report, even if the
// record stops at 8192 of 20480 bytes. Only a service that is still finalising brings the full
// count and Finalizing before it.
INSTANTIATE_TEST_SUITE_P(Records, CompleteOnServiceTest,
                         ::testing::Values(CompleteOnServiceCase{"EveryFileDone", 20 * 1024, true, 0, {}},
                                           CompleteOnServiceCase{"TheDiskBehindTheLastChunks", 8192, false, 0, {}},
                                           CompleteOnServiceCase{
                                               "TheServiceStillFinalising",
                                               20 * 1024,
                                               true,
                                               3,
                                               {{TransferUploadState::Uploading{20 * 1024, 20 * 1024}},
                                                {TransferUploadState::Finalizing{}}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferServiceTest, ResumingAnUnknownOrCompletedRecordReportsNothing) {
    auto completedId = Uuid::random();
    // The last field marks the record as completed; its list of files is empty because nothing may
    // be read from it.
    PersistedTransfer record{completedId, "tr-9", "t", "http://127.0.0.1/t/9", chunk, {}, true};
    PendingTransfersFile(env.pendingFile()).save({{completedId, record}});
    engine = std::make_unique<TransferService>(env.api, env.clock, env.pendingFile());

    // Both calls are made on the test thread with nobody moving the clock, so they have to return
    // without starting a run.
    engine->resume(Uuid::random(), sink);
    engine->resume(completedId, sink);
    EXPECT_EQ(sink.count(), 0u);
}

// A chunk endpoint that holds every request until released, to see how many
// files are in flight at once.
struct GatedChunks {
    // Guards the counters and the flag below, which several server threads and the test thread
    // share.
    std::mutex mutex;
    std::condition_variable changed;
    // `inFlight` counts requests inside the handler, `most` is the highest value that count has
    // reached, and `served` counts those that were let go.
    int inFlight = 0, most = 0, served = 0;
    bool released = false;
};

TEST_F(TransferServiceTest, UploadsAtMostFourFilesAtATime) {
    GatedChunks gate;
    auto& server = env.service.server();
    // Takes the place of the fake's own chunk route. Since it stores no bytes, the completion is
    // given a fixed answer below as well.
    server.handle("POST", chunkPath, [&](const testsupport::ServedRequest& request) {
        std::unique_lock lock(gate.mutex);
        // The count is raised first and then compared, so the request now entering is part of the
        // maximum.
        gate.most = std::max(gate.most, ++gate.inFlight);
        gate.changed.notify_all();
        // The wait frees the mutex, so further requests can enter and be counted. Once `released`
        // is set, later requests do not stop here.
        gate.changed.wait(lock, [&] { return gate.released; });
        --gate.inFlight;
        ++gate.served;
        // Each file fits in one chunk: offset 0 plus a body of 100 bytes gives 100, the file's
        // whole size.
        auto received = std::stoll(*request.param("offset")) + static_cast<std::int64_t>(request.body.size());
        return testsupport::Reply::json(200, R"({"received":)" + std::to_string(received) + R"(,"done":true})");
    });
    server.handle("POST", "/api/upload/complete",
                  [](const testsupport::ServedRequest&) { return testsupport::Reply::json(200, "{}"); });
    std::vector<std::filesystem::path> files;
    // Nine is more than two rounds of four, so places have to be taken over by waiting files after
    // the release.
    for (unsigned index = 0; index < 9; ++index)
        files.push_back(env.writeFile("f" + std::to_string(index), 100, index));

    std::jthread run([&] { engine->start(id, env.draftOf(files), sink); });
    {
        std::unique_lock lock(gate.mutex);
        // A lower limit than four would never satisfy this and would fail after ten seconds. A
        // higher one shows in `most`, which is checked at the end.
        ASSERT_TRUE(gate.changed.wait_for(lock, seconds(10), [&] { return gate.inFlight == 4; }));
        gate.released = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(sink.waitForEnd(id));

    EXPECT_TRUE(lastState().is<TransferUploadState::Completed>());
    // The counters belong to the server's threads, so they are read under the same mutex.
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.most, 4);
    EXPECT_EQ(gate.served, 9);
}

// `reads` is the total number of times the engine may ask for the transfer's state before it
// reports the end.
struct FinalisationCase {
    const char* name;
    int finalizingReads;  // answers "finalizing" after the completion
    bool readsFail;       // every read of the transfer fails
    std::size_t reads;
};

class FinalisationTest : public TransferServiceTest, public ::testing::WithParamInterface<FinalisationCase> {};

// The data is already complete on the service at this point, so neither a long finalisation nor
// failing reads may turn the result into a failure; after thirty reads the link is reported
// anyway.
TEST_P(FinalisationTest, ReadsAgainOneSecondApartAtMostThirtyTimes) {
    env.service.setFinalizingReads(GetParam().finalizingReads);
    // The pattern covers the id, which the service has not given out yet.
    if (GetParam().readsFail)
        env.service.server().addFault("GET", testsupport::PathMatch::regex("/api/v1/transfers/.+"),
                                      Fault::status(500).always());
    auto waits = runToEnd(env.draftOf({env.writeFile("a.bin", 100, 1)}));

    auto transfer = env.service.transfers().at(0);
    EXPECT_EQ(env.service.server().requestsTo("GET", "/api/v1/transfers/" + transfer.id).size(), GetParam().reads);
    // There is a wait after each read that did not settle the matter. Three reads with the last
    // one successful give two waits; thirty unsuccessful reads give thirty, the last of them
    // included.
    EXPECT_EQ(waits,
              std::vector<std::chrono::nanoseconds>(GetParam().reads - (GetParam().reads < 30 ? 1 : 0), seconds(1)));
    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Completed{transfer.url}});
    EXPECT_TRUE(engine->persistedIds().empty());
}

// Forty finalising answers exceed the limit of thirty, so that row ends by the limit and not
// because the service finished.
INSTANTIATE_TEST_SUITE_P(Reads, FinalisationTest,
                         ::testing::Values(FinalisationCase{"DoneAtOnce", 0, false, 1},
                                           FinalisationCase{"FinalizingTwice", 2, false, 3},
                                           FinalisationCase{"AlwaysFinalizing", 40, false, 30},
                                           FinalisationCase{"EveryReadFails", 0, true, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferServiceTest, AFailedCompletionKeepsTheRecordWithEveryFileDone) {
    // Seven failures use up the first try and its six repeats. The pauses double from 2 seconds
    // and stay at 32: 2, 4, 8, 16, 32, 32.
    env.service.server().addFault("POST", "/api/upload/complete", Fault::status(503).times(7));
    auto waits = runToEnd(env.draftOf({env.writeFile("a.bin", 100, 1)}));

    EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{seconds(2), seconds(4), seconds(8), seconds(16),
                                                            seconds(32), seconds(32)}));
    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Failed{"Erreur serveur (503)."}});
    auto record = engine->persistedTransfer(id);
    ASSERT_TRUE(record);
    // With the file kept as done and its 100 bytes counted, a later start can go to the completion
    // without sending the file again.
    EXPECT_TRUE(record->files.at(0).done);
    EXPECT_EQ(record->files.at(0).sentBytes, 100);
}

// How the disk refuses the removal of a finished transfer's record, and how it comes back.
struct RefusingDiskCase {
    const char* name;
    // Whether the case can be made here (mounting, permissions); the reason when not.
    std::function<std::optional<std::string>(const std::filesystem::path& folder)> unavailable;
    std::function<void(const std::filesystem::path& folder)> refuse;
    std::function<void(const std::filesystem::path& folder)> recover;
};

// For a row that needs neither a mount nor special permissions.
std::optional<std::string> alwaysAvailable(const std::filesystem::path&) { return std::nullopt; }

// The assertion ends only this helper, not the test that called it, and it requires a function
// returning void.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Fills the file system holding `folder` until it has no byte left.
void fill(const std::filesystem::path& folder) {
    // Left in the folder on purpose; it goes away with the temporary file system it fills.
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The flush after each block pushes the data out of the stream's buffer, so a full disk stops
    // the loop at once instead of being noticed later.
    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {}
}

class RefusingDiskTest : public TransferServiceTest, public ::testing::WithParamInterface<RefusingDiskCase> {};

// A finished transfer is complete on the service whatever the disk says: it is reported completed
// with its link though its record cannot be removed, the removal is tried again until the disk
// takes it, and a start that still finds the record (the program quit meanwhile) ends the
// transfer completed without sending anything again.
TEST_P(RefusingDiskTest, AFinishedTransferWhoseRecordCannotBeRemovedIsReportedCompletedWithItsLink) {
    const auto folder = env.pendingFile().parent_path();
    // The row is skipped before anything is refused, so there is nothing to undo on this path.
    if (auto reason = GetParam().unavailable(folder)) GTEST_SKIP() << *reason;
    // The disk comes back whatever happens, before the test's folder is removed.
    struct Recovery {
        // Refers to the row and the local path, both of which outlive it.
        const RefusingDiskCase& disk;
        const std::filesystem::path& folder;
        bool done = false;
        void operator()() {
            // exchange() sets the flag and returns its old value, so the explicit call in the
            // middle of the test and the destructor together recover the disk once. A second
            // umount would fail.
            if (!std::exchange(done, true)) disk.recover(folder);
        }
        ~Recovery() { (*this)(); }
    } recover{GetParam(), folder};
    // At this report the chunks have been sent and the record written, so the refusal hits the
    // removal and not the earlier writes.
    sink.setHook([&](const TransferUploadState& state) {
        if (state.is<TransferUploadState::Finalizing>()) GetParam().refuse(folder);
    });
    runToEnd(env.draftOf({env.writeFile("a.bin", 3 * chunk, 1)}));
    // The restarted engine may report Finalizing again, and the hook would then refuse the disk a
    // second time.
    sink.setHook(nullptr);

    auto transfer = env.service.transfers().at(0);
    EXPECT_EQ(transfer.completions, 1);
    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Completed{transfer.url}});
    // The engine's memory lets go of the record at once; only the copy on disk can lag behind.
    EXPECT_FALSE(engine->persistedTransfer(id));

    // The program quits before the disk takes writes again, and starts once it does.
    engine.reset();
    // Comes after the old engine is gone, so that engine cannot remove the record on the recovered
    // disk and hide the case of a restart.
    recover();
    // Taken before the restart. The log is not cleared here, so an unchanged count later means
    // that no chunk was sent again.
    const auto chunks = chunkRequests().size();
    engine = std::make_unique<TransferService>(env.api, env.clock, env.pendingFile());
    // Whether the record is still there depends on the row. Where a folder took the file's place
    // the record was deleted with the file; after an unmount or a change of permissions the old
    // file is visible again.
    if (engine->persistedTransfer(id)) {
        resumeToEnd();
        EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Completed{transfer.url}});
    }
    EXPECT_EQ(chunkRequests().size(), chunks);
    EXPECT_EQ(env.service.completionCount(transfer.id), 1);
    EXPECT_TRUE(engine->persistedIds().empty());
    // Polls, because the write that removes the record may reach the disk a little after the run
    // has ended.
    EXPECT_TRUE(testsupport::waitFor([&] { return !PendingTransfersFile(env.pendingFile()).load().count(id); }));
}

// While the program runs, the refused removal is tried again until the disk takes it.
TEST_P(RefusingDiskTest, TheRefusedRemovalReachesTheDiskOnceItTakesWritesAgain) {
    const auto folder = env.pendingFile().parent_path();
    if (auto reason = GetParam().unavailable(folder)) GTEST_SKIP() << *reason;
    // Refuses the disk at the same moment as the test above, but here the engine stays alive and
    // has to repeat the removal by itself.
    sink.setHook([&](const TransferUploadState& state) {
        if (state.is<TransferUploadState::Finalizing>()) GetParam().refuse(folder);
    });
    runToEnd(env.draftOf({env.writeFile("a.bin", 3 * chunk, 1)}));
    sink.setHook(nullptr);
    // Done with the engine still running, so the next attempt to write can succeed without a new
    // call from the test.
    GetParam().recover(folder);
    EXPECT_TRUE(testsupport::waitFor([&] {
        // The file must exist as well as be empty of records. In the row with the folder, recovery
        // leaves no file at all, and that must not pass for a removal that reached the disk.
        return std::filesystem::is_regular_file(env.pendingFile()) &&
               PendingTransfersFile(env.pendingFile()).load().empty();
    }));
}

// The new transfer's record cannot be written: the map stays the reference, as for any later
// write, so the transfer is sent and completes in this run; the log says it could not be
// resumed after a quit until the disk takes the record.
TEST_P(RefusingDiskTest, ANewTransferWhoseRecordCannotBeWrittenIsSentAndSaysSo) {
    const auto folder = env.pendingFile().parent_path();
    if (auto reason = GetParam().unavailable(folder)) GTEST_SKIP() << *reason;
    platform::log::CapturingSink log;
    // Refused before the run starts, so even the first write of the record fails.
    GetParam().refuse(folder);
    runToEnd(env.draftOf({env.writeFile("a.bin", 3 * chunk, 1)}));
    // Comes before the checks, so a failing one cannot leave the folder mounted or read-only.
    GetParam().recover(folder);

    auto transfer = env.service.transfers().at(0);
    EXPECT_EQ(lastState(), TransferUploadState{TransferUploadState::Completed{transfer.url}});
    EXPECT_EQ(offsetsOf(transfer.files.at(0).id), (std::vector<std::int64_t>{0, chunk, 2 * chunk}));
    EXPECT_TRUE(log.contains("Transfer " + id.text() + ": its record is not on disk"));
}

// Three different ways for the same write to fail: the target name is taken, there is no space, or
// the folder does not allow changes. Each row undoes exactly what it did.
INSTANTIATE_TEST_SUITE_P(
    Disks, RefusingDiskTest,
    ::testing::Values(
        RefusingDiskCase{"TheFilesPlaceTakenByAFolder", alwaysAvailable,
                         [](const std::filesystem::path& folder) {
                             // A file cannot be renamed over a folder, and the subfolder keeps it
                             // from being removed as an empty one.
                             std::filesystem::remove(folder / "pending-transfers.json");
                             std::filesystem::create_directories(folder / "pending-transfers.json" / "inside");
                         },
                         [](const std::filesystem::path& folder) {
                             std::filesystem::remove_all(folder / "pending-transfers.json");
                         }},
        RefusingDiskCase{"AFullDisk",
                         [](const std::filesystem::path&) -> std::optional<std::string> {
                             // The trial mount uses a folder of its own, so the test's pending
                             // file is not touched by the question.
                             testsupport::TempDir probe;
                             if (!testsupport::canMountTmpfs(probe)) return "mounting is not permitted here";
                             return std::nullopt;
                         },
                         [](const std::filesystem::path& folder) {
                             // A small file system over the folder, filled to the last byte.
                             run("mount -t tmpfs -o size=64k,mode=0700 full '" + folder.string() + "'");
                             // The mount hides the real folder with its pending file and does not
                             // change it; unmounting brings the file back as it was.
                             fill(folder);
                         },
                         [](const std::filesystem::path& folder) { run("umount -l '" + folder.string() + "'"); }},
        RefusingDiskCase{"AFolderThatRefusesWrites",
                         [](const std::filesystem::path& folder) -> std::optional<std::string> {
                             // Permissions do not hold back a process that may override them.
                             std::filesystem::create_directories(folder / "probe");
                             std::filesystem::permissions(folder / "probe", std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_exec);
                             // access() asks the system whether this process may write, which is
                             // true for root in spite of the missing write permission.
                             const bool writable = ::access((folder / "probe").c_str(), W_OK) == 0;
                             std::filesystem::permissions(folder / "probe", std::filesystem::perms::owner_all);
                             std::filesystem::remove(folder / "probe");
                             if (writable) return "this process writes into read-only folders";
                             return std::nullopt;
                         },
                         [](const std::filesystem::path& folder) {
                             // Without write permission on the folder no entry can be created,
                             // renamed or removed in it, while the present file can still be read.
                             std::filesystem::permissions(
                                 folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                         },
                         [](const std::filesystem::path& folder) {
                             std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferServiceTest, AFailingFileStopsItsSiblingsAndKeepsTheirCounts) {
    // Small chunks make the three big files long: 256 KiB is 256 requests each, so they are still
    // under way when the fourth file fails.
    env.service.setChunkSize(1024);
    std::vector<std::filesystem::path> files;
    for (unsigned index = 0; index < 3; ++index)
        files.push_back(env.writeFile("big" + std::to_string(index), 256 * 1024, index));
    // As the fourth file it is among the first four to start, so it fails beside its siblings and
    // not after them.
    files.push_back(env.writeFile("gone.bin", 1024, 9));
    auto draft = env.draftOf(files);
    // Removed after the draft was made, so the engine meets the missing file only when it comes to
    // upload it.
    std::filesystem::remove(files.back());
    runToEnd(draft);

    auto state = lastState();
    ASSERT_TRUE(state.is<TransferUploadState::Failed>());
    EXPECT_NE(state.as<TransferUploadState::Failed>()->message.find("gone.bin"), std::string::npos);
    auto record = engine->persistedTransfer(id);
    ASSERT_TRUE(record);
    auto transfer = env.service.transfers().at(0);
    // One failed file must keep the whole transfer from being completed, even if others had been
    // sent in full.
    EXPECT_EQ(transfer.completions, 0);
    for (std::size_t index = 0; index < record->files.size(); ++index) {
        // Never more than the service acknowledged; a cancelled chunk may have reached it unrecorded.
        EXPECT_LE(record->files[index].sentBytes, env.service.receivedSize(transfer.id, transfer.files[index].id));
        EXPECT_FALSE(record->files[index].done);
    }
}

TEST_F(TransferServiceTest, ManySmallFilesCostAFewWritesOfThePendingFileNotOneEach) {
    constexpr int fileCount = 60;
    std::vector<std::filesystem::path> files;
    for (int index = 0; index < fileCount; ++index) {
        files.push_back(env.writeFile("f" + std::to_string(index) + ".bin", 1024, static_cast<unsigned>(index)));
    }
    // Every write of the file is a rename into its folder (other events keep the renames apart).
    std::filesystem::create_directories(env.pendingFile().parent_path());
    // Non-blocking, so the reading loop below ends when the queue is empty instead of waiting for
    // another event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, env.pendingFile().parent_path().c_str(), IN_ALL_EVENTS), 0);
    // Real time and not the test clock, since the limit on writes is compared with the time that
    // actually passed.
    const auto start = std::chrono::steady_clock::now();
    runToEnd(env.draftOf(files));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(lastState().is<TransferUploadState::Completed>());

    int writes = 0;
    // The kernel writes inotify_event structures into this buffer, so it has to be aligned for
    // them.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Counts only renames that arrive under the pending file's own name; events for other
            // names in the folder are passed over.
            if ((event->mask & IN_MOVED_TO) && env.pendingFile().filename() == event->name) ++writes;
            // Events differ in size: `len` is the length of the name that follows the header,
            // padding included, so both parts must be added to reach the next event.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // The creation, the removal, and one write per interval at most in between.
    const auto intervals = elapsed / TransferService::progressWriteInterval;
    // The division gives whole intervals, so a run shorter than one interval may write three times
    // at most.
    EXPECT_LE(writes, 3 + intervals) << "in " << std::chrono::duration<double>(elapsed).count() << " s";
    // On a slow machine the bound above grows with the elapsed time; this one still rules out a
    // write per file.
    EXPECT_LT(writes, fileCount);
    EXPECT_EQ(readWholeFile(env.pendingFile()), "[]");
}

// The transfer's record is on disk before its first chunk goes out, and the
// run's first report comes in between: at that report the pending file holds
// the record and the service has seen no chunk yet.
TEST_F(TransferServiceTest, NoChunkGoesOutBeforeTheRecordIsOnDisk) {
    // Left empty if no Uploading report comes, and an empty optional equals neither true nor
    // false, so the checks below fail in that case too.
    std::optional<bool> recordedAtFirstReport, chunksBeforeFirstReport;
    sink.setHook([&](const TransferUploadState& state) {
        if (!state.is<TransferUploadState::Uploading>() || recordedAtFirstReport) return;
        // Loads the file afresh from the disk; asking the engine would only show its memory.
        recordedAtFirstReport = PendingTransfersFile(env.pendingFile()).load().count(id) == 1;
        chunksBeforeFirstReport = !env.service.server().requestsTo("POST", chunkPath).empty();
    });
    std::vector<std::filesystem::path> files;
    for (unsigned index = 0; index < 6; ++index)
        files.push_back(env.writeFile("f" + std::to_string(index), 3 * chunk, index));
    runToEnd(env.draftOf(files));
    // The hook refers to local variables of this test, so it is taken away once the run is over.
    sink.setHook(nullptr);
    ASSERT_TRUE(lastState().is<TransferUploadState::Completed>());
    EXPECT_EQ(recordedAtFirstReport, true);
    EXPECT_EQ(chunksBeforeFirstReport, false);
    // Six files of three chunks make 18 × 8192 = 147456 bytes, with none counted as sent at the
    // first report.
    EXPECT_EQ(sink.states(id).at(1), (TransferUploadState{TransferUploadState::Uploading{0, 6 * 3 * chunk}}));
}

// A stop reaches a chunk the service holds at once: the run ends without a
// report and keeps its record for the next start.
TEST_F(TransferServiceTest, AStopReachesAChunkInFlightAtOnce) {
    // Shared with the server's thread, which still holds the chunk when the run has ended.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool arrived = false, released = false;
    };
    auto hold = std::make_shared<Hold>();
    env.service.server().handleStreaming("POST", chunkPath,
                                         [hold](const testsupport::ServedRequest&, const testsupport::BodyReader&) {
                                             std::unique_lock lock(hold->mutex);
                                             hold->arrived = true;
                                             hold->changed.notify_all();
                                             // Limited to 30 seconds, so the server's thread comes
                                             // free even if the release never arrives.
                                             hold->changed.wait_for(lock, seconds(30), [&] { return hold->released; });
                                             return testsupport::Reply::empty(503);
                                         });
    // Lets the server's thread go on whichever way the test is left, a failed assertion included.
    struct Release {
        std::shared_ptr<Hold> hold;
        ~Release() {
            std::lock_guard lock(hold->mutex);
            hold->released = true;
            hold->changed.notify_all();
        }
    } release{hold};

    std::stop_source stop;
    // `ended` is written by the run's thread and read here only after the join, which orders the
    // two without a lock.
    std::chrono::steady_clock::time_point stopped, ended;
    std::jthread run([&] {
        engine->start(id, env.draftOf({env.writeFile("a.bin", 2 * chunk, 1)}), sink, stop.get_token());
        ended = std::chrono::steady_clock::now();
    });
    // The stop must come while the service holds the chunk; an earlier one would end the run
    // before any request was in flight.
    ASSERT_TRUE(testsupport::waitFor([&] {
        std::lock_guard lock(hold->mutex);
        return hold->arrived;
    }));
    // Taken before the stop is requested, so the measured time covers the whole way from the
    // request to the return of start().
    stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    run.join();
    // Far below the 30 seconds the service would hold the chunk, so the run cannot have ended by
    // waiting for the answer.
    EXPECT_LT(ended - stopped, std::chrono::milliseconds(100));
    for (const auto& state : sink.states(id)) {
        EXPECT_FALSE(state.is<TransferUploadState::Failed>());
        EXPECT_FALSE(state.is<TransferUploadState::Completed>());
    }
    auto record = engine->persistedTransfer(id);
    ASSERT_TRUE(record);
    // The chunk was never acknowledged, so no byte of it may be counted, even if the service
    // received some.
    EXPECT_EQ(record->files.at(0).sentBytes, 0);
}

// The connections a transfer opens on its threads resume the TLS session of
// the first one: the creation's connection makes a full handshake, and the
// four chunks the service holds at once need three more connections, opened at
// the same instant; they can race for one single-use ticket (under load, all
// three did), so some may pay a full handshake as well, but never every thread.
TEST(TransferServiceTLSTest, ConnectionsOfEveryUploadThreadResumeTheCreationsTLSSession) {
    // Uses its own environment because the fixture's service is built without TLS.
    Environment env({.tls = true});
    GatedChunks gate;
    auto& server = env.service.server();
    server.handle("POST", chunkPath, [&](const testsupport::ServedRequest& request) {
        std::unique_lock lock(gate.mutex);
        // Not lowered again in this test, so the condition stays true for all waiting threads once
        // the fourth request has come in.
        ++gate.inFlight;
        gate.changed.notify_all();
        // Holding all four requests together keeps a finished connection from being used again for
        // the next file. The time limit lets the test end with a failure if fewer arrive.
        gate.changed.wait_for(lock, seconds(10), [&] { return gate.inFlight == 4; });
        auto received = std::stoll(*request.param("offset")) + static_cast<std::int64_t>(request.body.size());
        return testsupport::Reply::json(200, R"({"received":)" + std::to_string(received) + R"(,"done":true})");
    });
    server.handle("POST", "/api/upload/complete",
                  [](const testsupport::ServedRequest&) { return testsupport::Reply::json(200, "{}"); });
    RecordingSink sink;
    TransferService engine(env.api, env.clock, env.pendingFile());
    const auto id = Uuid::random();
    std::vector<std::filesystem::path> files;
    // Four files match the four uploads the engine runs at once, so they are all in flight
    // together.
    for (unsigned index = 0; index < 4; ++index)
        files.push_back(env.writeFile("f" + std::to_string(index), 100, index));
    std::jthread run([&] { engine.start(id, env.draftOf(files), sink); });
    ASSERT_TRUE(sink.waitForEnd(id));
    ASSERT_TRUE(sink.states(id).back().is<TransferUploadState::Completed>());

    const auto connections = server.connectionCount();
    const auto handshakes = server.handshakes();
    // Four requests held at the same time need four separate connections.
    EXPECT_GE(connections, 4u);
    // A session of an earlier test's server on the same port may be resumed too.
    EXPECT_GE(handshakes.resumed, 1u) << connections << " connections, " << handshakes.full << " full handshakes";
    // Each connection makes one handshake of one kind. With four connections, one full and three
    // resumed is the best result, and three full with one resumed still passes.
    EXPECT_EQ(handshakes.full + handshakes.resumed, connections);
}

}  // namespace
}  // namespace transfertests
