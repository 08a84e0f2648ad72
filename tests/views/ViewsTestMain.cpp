// One QApplication for the whole binary, offscreen, with the Qt main queue
// shared the way the program sets it. The views run as on a machine whose
// locale is not French (C.UTF-8), with the program's French system locale.
#include "Tarvolin/Shell/QtFrenchSystemLocale.h"
#include "Tarvolin/Shell/QtMainQueue.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    for (const char* name :
         {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES", "LC_MEASUREMENT", "LC_COLLATE", "LANGUAGE"})
        ::unsetenv(name);
    ::setenv("LANG", "C.UTF-8", 1);
    tarvolin::QtFrenchSystemLocale frenchLocale;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    frenchLocale.settle();
    tarvolin::QtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    platform::MainQueue::setShared(nullptr);
    return status;
}
