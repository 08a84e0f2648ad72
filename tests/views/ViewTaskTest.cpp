#include "Platform/Concurrency/MainQueue.h"
#include "Tarvolin/Widgets/ViewTask.h"
#include "tests/views/NewTransferTestApp.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace tarvolin {
namespace {

// Waits for its stop, then for a hop to the GUI thread, as a model's load
// that sees its cancellation late and then reports back.
void waitForStopThenHop(std::stop_token stop, std::atomic<bool>& hopRan) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait(lock, stop, [] { return false; });
    platform::MainQueue::shared().runSync([&] { hopRan = true; });
}

TEST(ViewTask, DestroyingItLetsTheWorkGoWithoutWaiting) {
    std::atomic<bool> hopRan{false};
    auto task = std::make_unique<ViewTask>([&](std::stop_token stop) { waitForStopThenHop(stop, hopRan); });
    task.reset();  // the hop can only run once this returns: waiting here would never end
    EXPECT_FALSE(hopRan);
    EXPECT_TRUE(viewstests::processEventsUntil([&] { return hopRan.load(); }));
    stopDetachedWork();  // what the program does at its end: the let-go work is joined
}

TEST(ViewTask, CancelRequestsStopWithoutWaiting) {
    std::atomic<bool> hopRan{false};
    ViewTask task([&](std::stop_token stop) { waitForStopThenHop(stop, hopRan); });
    task.cancel();
    EXPECT_FALSE(task.isFinished());
    ASSERT_TRUE(viewstests::processEventsUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(hopRan);
}

}  // namespace
}  // namespace tarvolin
