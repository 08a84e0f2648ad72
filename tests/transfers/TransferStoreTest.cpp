// The transfer store on a test main queue: rows made by start and by
// reports, overall progress, the smoothed speed, copy link on completion with
// "Lien copié", recent transfers and contacts from the fake service.

#include "Platform/Concurrency/MainQueue.h"
#include "Tarvolin/Transfers/PendingTransfersFile.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "tests/support/Gate.h"
#include "tests/support/MemoryPasteboard.h"
#include "tests/support/RecordingUserNotificationCenter.h"
#include "tests/transfers/TransferTestEnvironment.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace transfertests {
namespace {

using namespace tarvolin;
using Row = TransferStore::ActiveUpload;
using std::chrono::milliseconds;
using testsupport::Fault;

// Drives a TransferStore from the test thread and reads its observed values back through blocks
// run on a separate main queue. The store, its engine and the fake service share one Environment,
// whose clock moves only when a test advances it, so speeds come out exact. State reports go in
// through update, and a later synchronous block on the queue sees their effect, because the queue
// keeps its order. The store is the last member because it holds on to the engine, queue,
// pasteboard and notification center above it and must be destroyed first. Tests that swap in
// another engine have to reset the store before that engine goes away. The later fixtures add
// tables of cases, and one of them adds an account that signs out and in.
class TransferStoreTest : public ::testing::Test {
protected:
    // Runs on the main queue and waits.
    template <class Work>
    void onMain(Work&& work) {
        // A failed ASSERT leaves only this helper, so the calling test runs on. The same holds for
        // an ASSERT inside a block passed to it, which ends just that block.
        ASSERT_TRUE(mainQueue.runSync(std::forward<Work>(work)));
    }
    // Copies the list on the main queue so the test thread can inspect it without touching the
    // live value. The copy also acts as a barrier: reports posted before this call have been
    // applied when it returns.
    std::vector<Row> rows() {
        std::vector<Row> copy;
        onMain([&] { copy = store->activeUploads.get(); });
        return copy;
    }
    // Uses at(), so a missing row throws and fails the test instead of reading past the end.
    Row rowAt(std::size_t index) { return rows().at(index); }
    void setRows(std::vector<Row> list) {
        onMain([&] { store->activeUploads = std::move(list); });
    }
    // Builds a row directly, without the engine knowing of it. Its id is new on each call, and
    // both times start at the test clock's present moment.
    Row makeRow(TransferUploadState state, bool sentByEmail = false) {
        Row row;
        row.id = Uuid::random();
        row.state = state;
        row.startedAt = row.lastSampleAt = env.clock.now();
        row.sentByEmail = sentByEmail;
        return row;
    }
    // Counts the list requests the fake server has received so far. Tests compare it with an
    // earlier reading, since a completion adds one in the background.
    std::size_t listReads() const { return env.service.server().requestsTo("GET", "/api/v1/transfers").size(); }

    Environment env;
    platform::ThreadMainQueue mainQueue;
    platform::pasteboard::MemoryPasteboard pasteboard;
    platform::notifications::RecordingUserNotificationCenter notifications;
    TransferService engine{env.api, env.clock, env.pendingFile()};
    std::unique_ptr<TransferStore> store =
        std::make_unique<TransferStore>(engine, env.api, mainQueue, env.clock, pasteboard, notifications);
};

struct ProgressCase {
    const char* name;
    std::vector<TransferUploadState> states;
    // Empty means that no row is running, which differs from 0.0, where a row runs but has sent
    // nothing.
    std::optional<double> progress;
};

class OverallProgressTest : public TransferStoreTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(OverallProgressTest, IsTheMeanOfTheRunningRows) {
    std::vector<Row> list;
    for (const auto& state : GetParam().states) list.push_back(makeRow(state));
    setRows(list);
    std::optional<double> progress;
    onMain([&] { progress = store->overallProgress(); });
    // Exact comparison of doubles works here because the expected values 0, 0.25 and 1 have exact
    // binary forms.
    EXPECT_EQ(progress, GetParam().progress);
}

using S = TransferUploadState;
// Creating counts 0 and Finalizing counts 1, while Uploading counts sent over total, held to at
// most 1. Creating with 50 of 100 gives (0 + 0.5) / 2 = 0.25. Ended rows leave both the sum and
// the divisor: a completed row beside 25 of 100 gives 0.25, not 0.625. A total of 0 must give 0
// and not a division by zero. The last argument turns each name into part of the test's name, so
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, OverallProgressTest,
    ::testing::Values(ProgressCase{"NoRows", {}, std::nullopt},
                      ProgressCase{"OnlyEndedRows", {S{S::Completed{"u"}}, S{S::Failed{"x"}}}, std::nullopt},
                      ProgressCase{"CreatingAndHalfUploaded", {S{S::Creating{}}, S{S::Uploading{50, 100}}}, 0.25},
                      ProgressCase{"NothingToSendCountsZero", {S{S::Uploading{0, 0}}}, 0.0},
                      ProgressCase{"BeyondTheTotalCountsOne", {S{S::Uploading{150, 100}}}, 1.0},
                      ProgressCase{"LoneFinalizing", {S{S::Finalizing{}}}, 1.0},
                      ProgressCase{"EndedRowsLeftOut", {S{S::Completed{"u"}}, S{S::Uploading{25, 100}}}, 0.25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferStoreTest, SmoothsTheSpeedAsTheWorkedExampleSays) {
    auto id = Uuid::random();
    store->update(id, {S::Creating{}});  // the sample point: time 0, 0 bytes
    struct Step {
        int atMilliseconds;
        std::int64_t sentBytes;
        double speed;
    };
    // At 100 ms it is too early to sample. At 500 ms the first sample is taken as it is: 1000000
    // bytes / 0.5 s = 2000000. At 600 ms only 100 ms have passed since that sample, so nothing
    // changes. From then on the new speed is 0.7 of the old plus 0.3 of the measured one: 2000000
    // stays at 1500 ms, 0 measured gives 1400000 at 2500 ms, and 500000 measured gives 980000 +
    // 150000 = 1130000 at 3500 ms.
    const Step steps[] = {{100, 100000, 0},         {500, 1000000, 2000000},  {600, 1200000, 2000000},
                          {1500, 3000000, 2000000}, {2500, 3000000, 1400000}, {3500, 3500000, 1130000}};
    int now = 0;
    for (const auto& step : steps) {
        // Step times count from the start while the clock advances by a difference, hence the
        // subtraction of the previous step's time.
        env.clock.advance(milliseconds(step.atMilliseconds - now));
        now = step.atMilliseconds;
        store->update(id, {S::Uploading{step.sentBytes, 5000000}});
        EXPECT_NEAR(rowAt(0).bytesPerSecond, step.speed, 1e-6) << "at " << step.atMilliseconds << " ms";
    }
}

// The second report comes exactly 200 ms after the sample point and must not count as a sample.
// The third comes at 1000 ms and measures against the untouched point at 0 bytes: 1000 bytes in 1
// s gives a speed of 1000.
TEST_F(TransferStoreTest, TakesNoSampleUntilMoreThanTheIntervalHasPassed) {
    auto id = Uuid::random();
    store->update(id, {S::Creating{}});
    env.clock.advance(milliseconds(200));
    store->update(id, {S::Uploading{1000, 2000}});
    EXPECT_EQ(rowAt(0).bytesPerSecond, 0);
    // The sample point must stay put along with the speed. If skipped reports moved it, frequent
    // reports would keep restarting the interval and no speed would ever be measured.
    EXPECT_EQ(rowAt(0).lastSampleBytes, 0);

    // A count below the last sample measures 0: the speed falls to 0.7 of its value.
    env.clock.advance(milliseconds(800));
    store->update(id, {S::Uploading{1000, 2000}});
    env.clock.advance(milliseconds(1000));
    store->update(id, {S::Uploading{500, 2000}});
    // 500 is below the 1000 bytes of the last sample, so the measured speed is 0 rather than -500,
    // and 0.7 * 1000 + 0.3 * 0 = 700.
    EXPECT_NEAR(rowAt(0).bytesPerSecond, 700, 1e-9);
}

// The queue is blocked on purpose. Had update waited for the main queue, the two reports could not
// have returned before the blocking task finished.
TEST_F(TransferStoreTest, AProgressReportIsPostedWithoutWaitingAndKeepsItsOrder) {
    auto id = Uuid::random();
    store->update(id, {S::Creating{}});
    std::atomic<bool> release = false;
    std::atomic<bool> queueFreed = false;
    mainQueue.post([&] {  // keeps the queue busy
        testsupport::waitFor([&] { return release.load(); });
        queueFreed = true;
    });
    store->update(id, {S::Uploading{10, 100}});
    store->update(id, {S::Uploading{20, 100}});
    EXPECT_FALSE(queueFreed.load());  // both reports returned while the queue was busy
    release = true;
    // The read waits behind the blocking task and both reports, so it sees the later count of 20.
    // It also ensures the blocking task is done with the local flags before they go out of scope.
    EXPECT_EQ(rowAt(0).state, (S{S::Uploading{20, 100}}));

    // A change of state after posted progress is applied after it.
    store->update(id, {S::Uploading{30, 100}});
    store->update(id, {S::Failed{"Problème de réseau."}});
    EXPECT_EQ(rowAt(0).state, (S{S::Failed{"Problème de réseau."}}));
}

// Resumed transfers reach the store this way, with no start call that could supply file names. The
// new row goes after the existing one, which must remain unchanged in every compared field.
TEST_F(TransferStoreTest, AReportForAnUnknownTransferAppendsARowWithoutNames) {
    auto first = makeRow(S{S::Creating{}});
    setRows({first});
    auto id = Uuid::random();
    store->update(id, {S::Failed{"Problème de réseau."}});

    auto list = rows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1].id, id);
    EXPECT_TRUE(list[1].fileNames.empty());
    EXPECT_FALSE(list[1].sentByEmail);
    EXPECT_EQ(list[1].state, (S{S::Failed{"Problème de réseau."}}));
}

// Copying needs both conditions: the id is in the set and the transfer was not sent by email. The
// second case has the id in the set and is still not copied.
struct CopyCase {
    const char* name;
    bool inSet;
    bool sentByEmail;
    bool copied;
};

class CopyLinkTest : public TransferStoreTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyLinkTest, CopiesAndAnnouncesOnlyACopyLinkTransfer) {
    auto row = makeRow(S{S::Finalizing{}}, GetParam().sentByEmail);
    // The row must exist before the report. Otherwise the store would append a new one with
    // sentByEmail false, and the email case would test nothing.
    setRows({row});
    if (GetParam().inSet) onMain([&] { store->copyLinkOnCompletion.mutate([&](auto& ids) { ids.insert(row.id); }); });
    int setNotifications = 0;
    platform::Subscription subscription;
    // Subscribing after the id is inserted keeps that insertion out of the count, so the one
    // expected notification belongs to the completion.
    onMain([&] { subscription = store->copyLinkOnCompletion.subscribe([&](const auto&) { ++setNotifications; }); });
    // Read before the completion is reported, since its background refresh may reach the server at
    // once.
    auto reads = listReads();

    const std::string link = "https://example.org/t/abc";
    store->update(row.id, {S::Completed{link}});

    EXPECT_EQ(rowAt(0).resultURL, link);
    EXPECT_EQ(setNotifications, 1);  // notified even when the id was not in the set
    // The id is used up by the completion, also in the email case where no link was copied.
    onMain([&] { EXPECT_FALSE(store->copyLinkOnCompletion.get().contains(row.id)); });
    if (GetParam().copied) {
        EXPECT_EQ(pasteboard.string(), link);
        ASSERT_EQ(notifications.requests().size(), 1u);
        EXPECT_EQ(notifications.requests()[0].title, "Lien copié");
        EXPECT_EQ(notifications.requests()[0].body, link);
        // The identifier has to parse as a Uuid; its value is not compared, as it differs from run
        // to run.
        EXPECT_TRUE(Uuid::fromString(notifications.requests()[0].identifier));
    } else {
        EXPECT_FALSE(pasteboard.string());
        EXPECT_TRUE(notifications.requests().empty());
    }
    // Every completion refreshes the recent transfers.
    EXPECT_TRUE(testsupport::waitFor([&] { return listReads() == reads + 1; }));
}

INSTANTIATE_TEST_SUITE_P(Completions, CopyLinkTest,
                         ::testing::Values(CopyCase{"CopyLinkTransfer", true, false, true},
                                           CopyCase{"SentByEmail", true, true, false},
                                           CopyCase{"NotInTheSet", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the whole path through engine and fake service: the upload reports its states, the last one
// carries the link, and the store copies and announces it. The row keeps the id that start
// returned, so the reports update it instead of appending a second one.
TEST_F(TransferStoreTest, AStartedCopyLinkTransferEndsWithItsLinkCopied) {
    env.service.setFinalizingReads(0);
    auto draft = env.draftOf({env.writeFile("a.bin", 3000, 1), env.writeFile("b.bin", 10, 2)});
    Uuid id;
    // Start and insertion share one main queue block. A completion applied on that queue cannot
    // slip in between and find the id not yet in the set.
    onMain([&] {
        id = store->start(draft);
        store->copyLinkOnCompletion.mutate([&](auto& ids) { ids.insert(id); });
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return rowAt(0).state.is<S::Completed>(); }));

    auto transfer = env.service.transfers().at(0);
    auto row = rowAt(0);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.fileNames, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(row.resultURL, transfer.url);
    EXPECT_EQ(pasteboard.string(), transfer.url);
    ASSERT_EQ(notifications.requests().size(), 1u);
    EXPECT_EQ(notifications.requests()[0].body, transfer.url);
}

// Both the email mode and at least one recipient are needed. The three starts cover email with a
// recipient (true), email without one (false), and link mode with a recipient left in the draft
// (false).
TEST_F(TransferStoreTest, StartMarksAnEmailTransferWithRecipientsAsSentByEmail) {
    auto draft = env.draftOf({env.writeFile("a.bin", 10, 1)});
    draft.mode = TransferMode::email;
    draft.recipients = {"ana@example.org"};
    onMain([&] { store->start(draft); });
    draft.recipients.clear();
    onMain([&] { store->start(draft); });
    draft.mode = TransferMode::link;
    draft.recipients = {"ana@example.org"};
    onMain([&] { store->start(draft); });

    auto list = rows();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].sentByEmail);
    EXPECT_FALSE(list[1].sentByEmail);
    EXPECT_FALSE(list[2].sentByEmail);
    // Starting from the same draft object again still makes a separate transfer with its own id.
    EXPECT_NE(list[0].id, list[1].id);
}

// The service returns 25 transfers with ids 0 to 24 in that order, and the store keeps 0 to 9
// without sorting them.
TEST_F(TransferStoreTest, RefreshKeepsTheFirstTenAndKeepsThemOnFailure) {
    std::string body = R"({"transfers":[)";
    for (int index = 0; index < 25; ++index)
        body += (index ? "," : "") + std::string(R"({"id":)") + std::to_string(index) + "}";
    env.service.setTransfersBody(apiKey, body + "]}");
    store->refreshRecent();

    std::vector<std::string> ids;
    onMain([&] {
        for (const auto& transfer : store->recentTransfers.get()) ids.push_back(transfer.id);
    });
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));

    // After a failed refresh the old ten must remain and the loading flag must be down again, or
    // the list would look as if it were still loading.
    env.service.server().addFault("GET", "/api/v1/transfers", Fault::status(500));
    store->refreshRecent();
    onMain([&] {
        EXPECT_EQ(store->recentTransfers.get().size(), 10u);
        EXPECT_FALSE(store->isLoadingRecent.get());
    });
}

// Both loading calls run off the main queue and hand their results to it. If a stopped caller
// waited there while the queue's own task was joining that caller, neither could go on.
TEST_F(TransferStoreTest, AStoppedCallerNeverWaitsOnABusyMainQueue) {
    std::atomic<bool> release = false;
    std::atomic<bool> queueFreed = false;
    mainQueue.post([&] {  // keeps the queue busy, as an owner joining the caller would
        testsupport::waitFor([&] { return release.load(); });
        queueFreed = true;
    });
    std::atomic<int> returned = 0;
    std::stop_source stop;
    // The stop may be requested before or after these threads enter their calls, and they have to
    // return either way. The threads are declared after the counter and the stop source they use,
    // so they are joined before those are destroyed.
    std::jthread refresh([&] {
        store->refreshRecent(stop.get_token());
        ++returned;
    });
    std::jthread contacts([&] {
        store->loadContactsIfNeeded(stop.get_token());
        ++returned;
    });
    stop.request_stop();
    EXPECT_TRUE(testsupport::waitFor([&] { return returned.load() == 2; }));
    // Shows that both calls returned while the queue was still held, not because it had become
    // free.
    EXPECT_FALSE(queueFreed.load());
    release = true;
    // This block runs after whatever the two calls had already posted, so it would see a loading
    // flag left on or contacts stored in spite of the stop.
    onMain([&] {
        EXPECT_FALSE(store->isLoadingRecent.get());
        EXPECT_FALSE(store->contacts.get());
    });
}

// A failure leaves the contacts empty, so the next call asks again. A success stores a value, even
// one with no contacts and no groups, and the third call then sends nothing. That makes two
// requests for three calls.
TEST_F(TransferStoreTest, ContactsAreLoadedOnceAndAskedAgainAfterAFailure) {
    env.service.server().addFault("GET", "/api/v1/contacts", Fault::status(500));
    store->loadContactsIfNeeded();
    onMain([&] { EXPECT_FALSE(store->contacts.get()); });

    store->loadContactsIfNeeded();
    store->loadContactsIfNeeded();
    onMain([&] { EXPECT_EQ(store->contacts.get(), (ContactsResponse{{}, {}})); });
    EXPECT_EQ(env.service.server().requestsTo("GET", "/api/v1/contacts").size(), 2u);
}

TEST_F(TransferStoreTest, ResumesThePendingTransfersOncePerRun) {
    // A record left by an earlier run, with its file fully acknowledged.
    auto file = env.writeFile("a.bin", 10, 1);
    auto draft = env.draftOf({file});
    auto created = env.api.createTransfer(TransferService::makeRequest(draft));
    // Sends all 10 bytes at offset 0, so the service already holds the file and the resumed
    // transfer only has to be completed.
    env.api.uploadChunk(created.id, created.token, created.files[0].id, 0, readWholeFile(file));
    auto id = Uuid::random();
    const auto& entry = draft.files[0];
    PendingTransfersFile(env.pendingFile())
        .save({{id,
                {id,
                 created.id,
                 created.token,
                 created.url,
                 created.chunkSize,
                 {{created.files[0].id, entry.name, 10, std::nullopt, entry.rootBookmark, "", 10, false}},
                 false}}});
    // The fixture's engine was built before this record was saved. Store and engine are therefore
    // replaced, so that the new engine starts with the file in place, as a new run would.
    store.reset();
    TransferService engineOfNextRun(env.api, env.clock, env.pendingFile());
    env.service.setFinalizingReads(0);
    store = std::make_unique<TransferStore>(engineOfNextRun, env.api, mainQueue, env.clock, pasteboard, notifications);

    // Resuming adds no row itself that the test waits for; the row is expected once the engine's
    // reports arrive, which is why the wait first checks that the list is not empty.
    onMain([&] { store->resumePendingIfNeeded(); });
    ASSERT_TRUE(testsupport::waitFor([&] { return !rows().empty() && rows()[0].state.is<S::Completed>(); }));
    onMain([&] {
        // The second call must do nothing. The checks below would otherwise find a second row or a
        // second completion request for the same transfer.
        store->resumePendingIfNeeded();
        EXPECT_TRUE(store->didResumePending.get());
    });
    EXPECT_EQ(rows().size(), 1u);
    // The row was made by a report, and reports carry no file names, although the saved record has
    // one.
    EXPECT_TRUE(rowAt(0).fileNames.empty());
    EXPECT_EQ(env.service.completionCount(created.id), 1);
    store.reset();  // before the engine it reports to
}

// What the first account leaves in the store, or still has on its way, when it signs out.
struct SignOutCase {
    const char* name;
    enum What {
        rowsWithTheirLinks,  // a completed row with its link, and one whose link waits to be copied
        reportsAfterwards,   // its running transfer and its pending one report after the sign-out
        recentAndContacts,   // its ten recent transfers and its contacts, loaded
        answersOnTheirWay,   // its list and contacts requests, answered after the sign-out
        madeSignedOut,       // a transfer sent after the sign-out, before the next sign-in: it failed for want of a key
    } what;
};

// Replaces the fixture's store and engine with ones that know a pending record, and ties the store
// to an account state that tests can change. The first account uses the environment's key, the
// second uses otherKey, and the fake service gives each its own lists, so an id or address shows
// whose data it is.
class SignOutTest : public TransferStoreTest, public ::testing::WithParamInterface<SignOutCase> {
protected:
    static constexpr const char* otherKey = "key-of-ben";

    void SetUp() override {
        TransferStoreTest::SetUp();
        // A record an earlier run left, not resumed yet, read by this run's engine.
        PendingTransfersFile(env.pendingFile())
            .save({{pendingId, {pendingId, "tr-9", "token", "https://x.example/t/tr-9", 8192, {}, false}}});
        // The store goes before its engine is replaced, and the new engine is built only after the
        // record has been saved, so it can read it.
        store.reset();
        thisRun = std::make_unique<TransferService>(env.api, env.clock, env.pendingFile());
        store = std::make_unique<TransferStore>(*thisRun, env.api, mainQueue, env.clock, pasteboard, notifications);
        env.service.setTransfersBody(apiKey, R"({"transfers":[{"id":"ana-1","url":"https://x.example/t/ana-1"}]})");
        env.service.setContacts(apiKey, R"({"contacts":["ami-d-ana@example.org"],"groups":[]})");
        env.service.addAccount(otherKey, testsupport::FakeAccount{.email = "ben@example.org"});
        env.service.setTransfersBody(otherKey, R"({"transfers":[{"id":"ben-1"}]})");
        env.service.setContacts(otherKey, R"({"contacts":["ami-de-ben@example.org"],"groups":[]})");
        // The account is already signed in when the store begins to watch it, so the first change
        // it sees is the sign-out. Both steps run on the main queue, where later state changes are
        // made too.
        onMain([&] {
            account = std::make_unique<platform::Observed<AuthService::State>>(
                AuthService::State{AuthService::State::SignedIn{{"ana@example.org", "pro", std::nullopt}}});
            forgetting = store->forgetAtSignOut(*account);
        });
    }
    // The subscription ends before the observed account it watches is destroyed, both on the main
    // queue. The store is reset by hand because members of this class are destroyed before those
    // of its base, so thisRun would otherwise go while the store still refers to it.
    void TearDown() override {
        onMain([&] {
            forgetting.reset();
            account.reset();
        });
        store.reset();  // before the engine it reports to
    }
    void setState(AuthService::State state) {
        onMain([&] { *account = std::move(state); });
    }
    // A's answer only once the gate opens; B's at once.
    void holdTheFirstAccountsAnswers(testsupport::Gate& gate) {
        for (const auto& [path, answer] :
             {std::pair{"/api/v1/transfers", R"({"transfers":[{"id":"ana-1"}]})"},
              std::pair{"/api/v1/contacts", R"({"contacts":["ami-d-ana@example.org"],"groups":[]})"}}) {
            // The handler outlives the loop, so it captures copies of both answers as strings. The
            // gate is captured by reference and has to exist for as long as first-account requests
            // may come in.
            const std::string first = answer;
            const std::string second = std::string(path) == "/api/v1/transfers"
                                           ? R"({"transfers":[{"id":"ben-1"}]})"
                                           : R"({"contacts":["ami-de-ben@example.org"],"groups":[]})";
            env.service.server().handle("GET", path, [&gate, first, second](const testsupport::ServedRequest& request) {
                // The key sent with the request decides the answer, not the moment it is given. A
                // request made before the sign-out therefore still brings the first account's data
                // when the gate opens after the next sign-in.
                if (request.header("Authorization") == std::optional<std::string>("Bearer " + std::string(otherKey)))
                    return testsupport::Reply::json(200, second);
                gate.pass();
                return testsupport::Reply::json(200, first);
            });
        }
    }

    const Uuid pendingId = Uuid::random();
    std::unique_ptr<TransferService> thisRun;
    std::unique_ptr<platform::Observed<AuthService::State>> account;
    // Keeps the store listening to the account for as long as it is held; resetting it ends that.
    platform::Subscription forgetting;
};

// The next account signed in during the same run sees nothing of the first: no row, no link,
// no recent transfer, no contact.
TEST_P(SignOutTest, TheNextAccountSeesNothingOfTheFirst) {
    // Declared before the threads in loads, so it is still there while they are being joined.
    testsupport::Gate gate;
    std::vector<std::jthread> loads;
    const auto runningId = Uuid::random();
    switch (GetParam().what) {
    case SignOutCase::rowsWithTheirLinks: {
        env.service.setFinalizingReads(0);
        Uuid id;
        onMain([&] { id = store->start(env.draftOf({env.writeFile("a.bin", 100, 1)})); });
        ASSERT_TRUE(testsupport::waitFor([&] { return rowAt(0).state.is<S::Completed>(); }));
        ASSERT_TRUE(rowAt(0).resultURL);
        // The completion refreshes the recent transfers in the background: once that is over, so that its
        // loading flag cannot rise again after the next account's own refresh.
        ASSERT_TRUE(testsupport::waitFor([&] {
            // Starts as true, so a block that could not run counts as still loading and the wait
            // goes on.
            bool loading = true;
            onMain([&] { loading = store->isLoadingRecent.get(); });
            // Both conditions are needed: the flag is also down before the background refresh
            // begins, and a request seen by the server does not mean its answer has been applied.
            return !env.service.server().requestsTo("GET", "/api/v1/transfers").empty() && !loading;
        }));
        // This row has not completed, so its id stays in the set at sign-out. Without it the check
        // for an empty copyLinkOnCompletion would pass trivially.
        auto waiting = makeRow(S{S::Finalizing{}});
        setRows({rowAt(0), waiting});
        onMain([&] { store->copyLinkOnCompletion.mutate([&](auto& ids) { ids.insert(waiting.id); }); });
        break;
    }
    case SignOutCase::reportsAfterwards:
        // The pending record reports only later; this run's transfer is uploading.
        store->update(runningId, {S::Uploading{10, 100}});
        // Reading the rows also waits for the posted report, so the running row is in the store
        // before the account signs out.
        ASSERT_EQ(rows().size(), 1u);
        break;
    case SignOutCase::recentAndContacts:
        store->refreshRecent();
        store->loadContactsIfNeeded();
        onMain([&] {
            ASSERT_EQ(store->recentTransfers.get().size(), 1u);
            ASSERT_TRUE(store->contacts.get());
        });
        break;
    case SignOutCase::answersOnTheirWay:
        holdTheFirstAccountsAnswers(gate);
        loads.emplace_back([&] { store->refreshRecent(); });
        loads.emplace_back([&] { store->loadContactsIfNeeded(); });
        // Both requests must have reached the server before the key changes. One sent later would
        // carry the second account's key and would not be a late answer at all.
        ASSERT_TRUE(testsupport::waitFor([&] { return gate.waiting() == 2; }));
        break;
    case SignOutCase::madeSignedOut: {
        setState({AuthService::State::SignedOut{}});
        // Without a key the engine cannot send, so the started transfer fails and leaves its row
        // behind while the account is already signed out. The row must be gone after the next
        // sign-in.
        env.api.setAPIKey(std::nullopt);
        onMain([&] { store->start(env.draftOf({env.writeFile("c.bin", 10, 3)})); });
        ASSERT_TRUE(testsupport::waitFor([&] { return !rows().empty() && rowAt(0).state.is<S::Failed>(); }));
        EXPECT_EQ(rowAt(0).state, (S{S::Failed{"Votre clé d’accès a été révoquée."}}));
        break;
    }
    }

    // The order follows a real change of account: signed out, new key, signed in. In the
    // madeSignedOut case the state is already SignedOut here and is set once more.
    setState({AuthService::State::SignedOut{}});
    env.api.setAPIKey(std::string(otherKey));
    setState({AuthService::State::SignedIn{{"ben@example.org", "free", std::nullopt}}});
    // What the first account still had going comes in now.
    if (GetParam().what == SignOutCase::reportsAfterwards) {
        // Normally a report for an unknown id appends a row, so the store has to recognize both
        // ids as belonging to the first account. The pending one never had a row, so clearing the
        // visible rows is not enough to know it.
        store->update(runningId, {S::Completed{"https://x.example/t/running"}});
        store->update(pendingId, {S::Completed{"https://x.example/t/tr-9"}});
    }
    // The held answers are let go only now, after the second sign-in, and joining ensures they
    // have been dealt with before the second account loads its own. In the other cases nothing
    // waits at the gate and the list of threads is empty.
    gate.open();
    for (auto& load : loads) load.join();
    store->refreshRecent();
    // This asks the service only if no contacts are stored. Contacts kept from the first account
    // would stop the request and show up in the comparison below.
    store->loadContactsIfNeeded();

    onMain([&] {
        EXPECT_TRUE(store->activeUploads.get().empty());
        EXPECT_TRUE(store->copyLinkOnCompletion.get().empty());
        // An ASSERT, because front() on an empty list would be undefined behavior; on failure it
        // leaves the block.
        ASSERT_EQ(store->recentTransfers.get().size(), 1u);
        EXPECT_EQ(store->recentTransfers.get().front().id, "ben-1");
        EXPECT_EQ(store->contacts.get(), (ContactsResponse{{"ami-de-ben@example.org"}, {}}));
        EXPECT_FALSE(store->isLoadingRecent.get());
    });
    EXPECT_FALSE(pasteboard.string());
    EXPECT_TRUE(notifications.requests().empty());

    // The next account's own transfers are shown as ever.
    onMain([&] { store->start(env.draftOf({env.writeFile("b.bin", 10, 2)})); });
    // Forgetting the first account's transfers must not shut out new ones: start still adds its
    // row at once, and it is the only row.
    EXPECT_EQ(rows().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, SignOutTest,
                         ::testing::Values(SignOutCase{"RowsWithTheirLinks", SignOutCase::rowsWithTheirLinks},
                                           SignOutCase{"ReportsOfItsTransfersAfterwards",
                                                       SignOutCase::reportsAfterwards},
                                           SignOutCase{"RecentTransfersAndContacts", SignOutCase::recentAndContacts},
                                           SignOutCase{"AnswersStillOnTheirWay", SignOutCase::answersOnTheirWay},
                                           SignOutCase{"ATransferSentWhileSignedOut", SignOutCase::madeSignedOut}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transfertests
