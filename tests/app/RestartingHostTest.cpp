// The Drive host is started again when it stops serving its root or failed to
// start, after a back-off that doubles, with a log line for each loss and
// attempt and a report of each attempt; stopping the domain ends the watch.
// On the test clock with a stand-in host.

#include "Platform/FileProvider/Supervisor/RestartingDomainHost.h"
#include "Platform/Log/Log.h"
#include "tests/support/TestClock.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fp = platform::fileprovider;

// Counts the calls and fails as often as it is told. The host under test may call it from its
// watching thread while the test looks on, hence the lock around the counts.
class StandInHost final : public fp::DomainHost {
public:
    void start(const fp::Domain& domain, const std::filesystem::path&, const std::filesystem::path&) override {
        std::lock_guard lock(mutex);
        ++starts;
        // A failed start is counted as well and leaves the serving flag as it was, so startCount
        // gives attempts, not successes.
        if (failStarts > 0) {
            --failStarts;
            throw std::runtime_error("could not mount");
        }
        serving = true;
        last = domain.identifier;
    }
    void stop(const std::string&) override {
        std::lock_guard lock(mutex);
        ++stops;
        serving = false;
    }
    int startCount() {
        std::lock_guard lock(mutex);
        return starts;
    }
    std::mutex mutex;
    int starts = 0;
    int stops = 0;
    int failStarts = 0;
    // Atomic because the probe given to the host reads it, and the tests set it, without taking
    // the lock.
    std::atomic<bool> serving{false};
    std::string last;
};

class RestartingHostTest : public ::testing::Test {
protected:
    // Lets the watcher run one check per interval, then waits for its next sleep.
    void tick() {
        // Read before the clock moves. A larger total afterwards shows that the watcher woke, did
        // its check and asked for another sleep; one sleeper shows that it is in that sleep.
        // Without this wait the next advance could come while the watcher was still working.
        auto before = clock.totalRequestedSleep();
        clock.advance(1s);
        ASSERT_TRUE(
            testsupport::waitFor([&] { return clock.totalRequestedSleep() > before && clock.sleepers() == 1; }));
    }
    platform::TestClock clock;
    StandInHost inner;
    fp::RestartingDomainHost host{
        inner, clock, {1s, 2s, 8s, 60s}, [this](const std::filesystem::path&) { return inner.serving.load(); }};
};

TEST_F(RestartingHostTest, ADeadHostStartsAgainAfterADoublingBackOff) {
    platform::log::CapturingSink logs;
    host.start({"drive", "orvessa"}, "/root", "/data");
    // The clock may move only once the watcher is in its first sleep, so each test waits for this
    // after the start.
    ASSERT_TRUE(testsupport::waitFor([&] { return clock.sleepers() == 1; }));
    tick();
    EXPECT_EQ(inner.startCount(), 1);

    inner.serving = false;  // the program died
    // Makes the first attempt fail, so that the doubling from 2 s to 4 s can be seen.
    inner.failStarts = 1;
    tick();  // found lost: logged, waits 2 s
    EXPECT_TRUE(logs.contains("starting it again in 2 s"));
    tick();
    EXPECT_EQ(inner.startCount(), 1) << "no attempt before the back-off";
    tick();
    EXPECT_EQ(inner.startCount(), 2) << "first attempt, which fails";
    EXPECT_TRUE(logs.contains("could not be started again: could not mount"));
    // Three of the four seconds pass without an attempt; the tick after the check is the fourth
    // and brings it.
    for (int second = 0; second < 3; ++second) tick();
    EXPECT_EQ(inner.startCount(), 2) << "the next attempt waits 4 s";
    tick();
    EXPECT_EQ(inner.startCount(), 3);
    EXPECT_TRUE(inner.serving);
    EXPECT_TRUE(logs.contains("The host of the domain drive was started again"));
    // Counts the failed attempt and the one that worked, but not the first start: three starts,
    // two attempts.
    EXPECT_EQ(host.restartAttempts(), 2);
    for (int second = 0; second < 20; ++second) tick();
    EXPECT_EQ(inner.startCount(), 3) << "a served root is left alone";
}

TEST_F(RestartingHostTest, AFirstStartThatFailsIsThrownThenTriedAgainAndEachTryIsReported) {
    std::vector<std::pair<std::string, std::optional<std::string>>> reports;
    host.setRestartObserver([&](const std::string& identifier, const std::optional<std::string>& failure) {
        reports.emplace_back(identifier, failure);
    });
    // One failure for the first start and one for the first try after it; the second try succeeds.
    inner.failStarts = 2;
    // The caller gets the exception, yet the domain is watched from then on, as the sleeper on the
    // next line shows.
    EXPECT_THROW(host.start({"drive", "orvessa"}, "/root", "/data"), std::runtime_error);
    ASSERT_TRUE(testsupport::waitFor([&] { return clock.sleepers() == 1; }));
    tick();
    EXPECT_EQ(inner.startCount(), 1) << "the first try waits its 2 s";
    tick();
    EXPECT_EQ(inner.startCount(), 2);
    // Two starts but one report: the first start's failure was thrown to the caller and not
    // reported. A report carries the exception's text, or nothing when the attempt succeeded.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::pair<std::string, std::optional<std::string>>{"drive", "could not mount"}));
    for (int second = 0; second < 4; ++second) tick();
    EXPECT_EQ(inner.startCount(), 3) << "the next try waits 4 s";
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (std::pair<std::string, std::optional<std::string>>{"drive", std::nullopt}));
    EXPECT_TRUE(inner.serving);

    host.setRestartObserver({});
    inner.serving = false;
    // One tick finds the loss and eight more make up the wait. The back-off goes on from the 2 s
    // and 4 s before it, as the short time of serving in between did not set it back to 2 s.
    for (int second = 0; second < 9; ++second) tick();  // found lost, then 8 s
    EXPECT_EQ(inner.startCount(), 4);
    EXPECT_EQ(reports.size(), 2u) << "no observer, no report";
}

TEST_F(RestartingHostTest, AStoppedDomainIsNotStartedAgain) {
    host.start({"drive", "orvessa"}, "/root", "/data");
    ASSERT_TRUE(testsupport::waitFor([&] { return clock.sleepers() == 1; }));
    host.stop("drive");
    for (int second = 0; second < 10; ++second) tick();
    EXPECT_EQ(inner.startCount(), 1);
    EXPECT_EQ(inner.stops, 1);
}

}  // namespace
