#include "Tarvolin/Shell/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarvolin {

QtMainQueue::QtMainQueue() : guiThread_(std::this_thread::get_id()) {}

void QtMainQueue::post(std::function<void()> work) {
    // Once the application object is gone nothing runs any more; dropping the
    // work is what a stopped event loop would do too.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const { return std::this_thread::get_id() == guiThread_; }

}  // namespace tarvolin
