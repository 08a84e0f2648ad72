#include "Tarvolin/Widgets/ViewTask.h"

#include <QCoreApplication>
#include <QThread>

namespace tarvolin {

ViewTask::ViewTask(std::function<void(std::stop_token)> work)
    : thread_([work = std::move(work), finished = finished_](std::stop_token stop) {
          work(stop);
          finished->store(true);
      }) {}

ViewTask::~ViewTask() {
    thread_.request_stop();
    auto* application = QCoreApplication::instance();
    bool onGuiThread = application && QThread::currentThread() == application->thread();
    while (onGuiThread && !finished_->load()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);  // the end of the work posts no event to wake on
    }
}

void ViewTask::cancel() { thread_.request_stop(); }

}  // namespace tarvolin
