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

TEST(ViewTask, DestroyingItServesAHopTheWorkWaitsFor) {
    std::atomic<bool> hopRan{false};
    auto task = std::make_unique<ViewTask>([&](std::stop_token) {
        // A model's hop that does not honour the view's token.
        platform::MainQueue::shared().runSync([&] { hopRan = true; });
    });
    task.reset();  // would deadlock if it only joined
    EXPECT_TRUE(hopRan);
}

TEST(ViewTask, CancelRequestsStopWithoutWaiting) {
    std::atomic<bool> sawStop{false};
    ViewTask task([&](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait(lock, stop, [] { return false; });
        sawStop = stop.stop_requested();
    });
    task.cancel();
    ASSERT_TRUE(viewstests::processEventsUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace tarvolin
