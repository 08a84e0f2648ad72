// One QApplication for the whole binary, offscreen, with the Qt main queue
// shared the way the program sets it. The views run as on a machine whose
// locale is not French (C.UTF-8), with the program's French system locale, on
// three screens: a desktop's (the first) and two small ones beside it.
#include "Tarvolin/Shell/QtFrenchSystemLocale.h"
#include "Tarvolin/Shell/QtMainQueue.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Qt's offscreen screens, described in a file of its own.
std::string writeScreens() {
    char path[] = "/tmp/views-screens-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    std::ofstream(path) << R"({"screens": [
        {"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "netbook", "x": 1920, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "laptop", "x": 2944, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})";
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* name :
         {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES", "LC_MEASUREMENT", "LC_COLLATE", "LANGUAGE"})
        ::unsetenv(name);
    ::setenv("LANG", "C.UTF-8", 1);
    tarvolin::QtFrenchSystemLocale frenchLocale;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> arguments(argv, argv + argc);
    const std::string screens = std::string(std::getenv("QT_QPA_PLATFORM")) == "offscreen" ? writeScreens() : "";
    std::string platform = "offscreen:configfile=" + screens;
    std::string option = "-platform";
    if (!screens.empty()) {
        arguments.insert(arguments.begin() + 1, platform.data());
        arguments.insert(arguments.begin() + 1, option.data());
    }
    int count = static_cast<int>(arguments.size());
    QApplication application(count, arguments.data());
    frenchLocale.settle();
    if (!screens.empty()) ::unlink(screens.c_str());
    tarvolin::QtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    platform::MainQueue::setShared(nullptr);
    return status;
}
