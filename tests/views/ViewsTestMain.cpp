// One QApplication for the whole binary, offscreen, with the Qt main queue
// shared the way the program sets it.
#include "Tarvolin/Shell/QtMainQueue.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    tarvolin::QtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    platform::MainQueue::setShared(nullptr);
    return status;
}
