#pragma once
// Work a view runs on a worker thread with a stop token: the task attached to
// a view while it is shown, or a submit. Cancelling or destroying it requests
// stop and returns at once: the GUI thread never waits for a worker, which
// may still be inside a load or waiting for a hop to the GUI thread. The work
// is let go to the program's detached work, which joins it at the latest
// when the program quits; it must therefore touch only what outlives the view
// (the models), and reach the view only through a guarded hop.
//
// Threads: made, cancelled and destroyed on the GUI thread; the work runs on
// its own thread and must honour the token in every wait and load.

#include "Tarvolin/Widgets/DetachedWork.h"

#include <functional>
#include <stop_token>

namespace tarvolin {

class ViewTask {
public:
    explicit ViewTask(std::function<void(std::stop_token)> work);
    ~ViewTask();
    ViewTask(const ViewTask&) = delete;
    ViewTask& operator=(const ViewTask&) = delete;

    void cancel();
    bool isFinished() const { return work_.isFinished(); }

private:
    DetachedHandle work_;
};

}  // namespace tarvolin
