#pragma once
// Work a view starts and nobody awaits (a sign-out, a linking request, the
// expansion of a drop or of a Finder batch): it runs to its end even when the
// view that started it is gone. The program stops what is left when it quits.
//
// Threads: runDetached() from any thread; the work runs on a thread of its
// own and hops to the main queue itself. stopDetachedWork() on the GUI thread
// while the event loop still runs (a worker may be waiting for a hop).

#include <functional>
#include <stop_token>

namespace tarvolin {

void runDetached(std::function<void(std::stop_token)> work);
// Requests stop of every detached work and waits for all of it, serving the
// main queue meanwhile.
void stopDetachedWork();

}  // namespace tarvolin
