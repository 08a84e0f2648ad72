// The clipboard hops to the GUI thread from workers. Once
// the GUI thread no longer serves its queue (the application is closing), a
// worker waiting on such a hop returns when the owner's stop is requested.

#include "Tarvolin/Shell/ClipboardPasteboard.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A main queue whose loop has stopped: work posted to it is kept, never run.
class StoppedQueue final : public platform::MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(work));
    }
    bool isMainThread() const override { return false; }
    std::size_t posted() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> held_;
};

TEST(StoppedQueueHops, AWorkerWaitingOnAHopReturnsWhenItsOwnerStops) {
    using Call = std::function<bool(platform::MainQueue&, std::stop_token)>;  // true: the call had no effect
    struct Case {
        const char* name;
        Call call;
    };
    const Case cases[] = {
        {"ClearContents",
         [](platform::MainQueue& queue, std::stop_token stop) {
             tarvolin::ClipboardPasteboard(queue, stop).clearContents();
             return true;
         }},
        {"SetString",
         [](platform::MainQueue& queue, std::stop_token stop) {
             tarvolin::ClipboardPasteboard(queue, stop).setString("https://exemple.fr/t/1");
             return true;
         }},
        {"String",
         [](platform::MainQueue& queue, std::stop_token stop) {
             return !tarvolin::ClipboardPasteboard(queue, stop).string().has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the worker, so a worker that never returns can be left behind.
        auto queue = std::make_shared<StoppedQueue>();
        auto returned = std::make_shared<std::atomic<bool>>(false);
        auto noEffect = std::make_shared<std::atomic<bool>>(false);
        std::stop_source owner;
        std::thread worker([queue, returned, noEffect, call = c.call, stop = owner.get_token()] {
            *noEffect = call(*queue, stop);
            *returned = true;
        });
        ASSERT_TRUE(testsupport::waitFor([&] { return queue->posted() == 1; }));
        EXPECT_FALSE(returned->load());
        owner.request_stop();
        if (!testsupport::waitFor([&] { return returned->load(); })) {
            ADD_FAILURE() << "the worker still waits on the stopped queue";
            worker.detach();
            continue;
        }
        worker.join();
        EXPECT_TRUE(noEffect->load());
    }
}

}  // namespace
