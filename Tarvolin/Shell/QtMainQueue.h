#pragma once
// The application's main queue: Qt's event loop on the GUI thread. Workers post
// work there (queued invocations on the application object), so model
// observers run on the GUI thread.
//
// Threads: post() from any thread; the work runs on the GUI thread.

#include "Platform/Concurrency/MainQueue.h"

#include <thread>

namespace tarvolin {

class QtMainQueue final : public platform::MainQueue {
public:
    // Make it on the GUI thread, after the QApplication.
    QtMainQueue();
    void post(std::function<void()> work) override;
    bool isMainThread() const override;

private:
    std::thread::id guiThread_;
};

}  // namespace tarvolin
