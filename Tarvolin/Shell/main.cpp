// The tarvolin program: the tray application, one instance per session.
//
//   tarvolin [FILE | ADDRESS]...                    open files, or a "tarvolin:" address
//   tarvolin --finder-action send|copyLink FILE...  the file manager's action
//   tarvolin --autostart                            started at login: no main window
//
// A second launch hands its arguments to the running instance over the session
// bus (org.freedesktop.Application on the application id) and exits 0; with
// no arguments it asks the running instance to reopen. Its launcher's startup
// id or activation token goes along, so the window that answers may take the
// focus. The finder action posts its notification first and then opens the
// files, on one bus connection, so the running instance pairs them in that order.

#include "Contract/TarvolinContract.h"
#include "Platform/DBus/ApplicationService.h"
#include "Platform/DBus/BusNotificationCenter.h"
#include "Platform/DBus/DBusError.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/Desktop/FileManagerBookmarks.h"
#include "Platform/Desktop/XdgAutostart.h"
#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"
#include "Platform/System/CoreDumps.h"
#include "Tarvolin/App/AppDelegate.h"
#include "Tarvolin/App/DesktopIntegration.h"
#include "Tarvolin/Shell/QtFrenchSystemLocale.h"
#include "Tarvolin/Shell/QtFrenchTexts.h"
#include "Tarvolin/Shell/QtMainQueue.h"
#include "Tarvolin/Shell/QtMessageLog.h"
#include "Tarvolin/Shell/TarvolinApp.h"
#include "Tarvolin/Widgets/ButtonPaddingStyle.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string applicationId(contract::applicationId);

struct Arguments {
    std::optional<tarvolin::FinderAction> finderAction;
    bool autostart = false;
    std::vector<std::string> uris;
};

// An address stays as it is; anything else, and everything after "--" (where the file managers' entries put
// the chosen names), is a file, made absolute.
std::string uriFor(const std::string& argument, bool mayBeAddress) {
    if (mayBeAddress &&
        (tarvolin::AppDelegate::isApplicationAddress(argument) || argument.find("://") != std::string::npos))
        return argument;
    std::error_code error;
    auto path = std::filesystem::absolute(argument, error);
    return platform::desktop::FileManagerBookmarks::fileURI(error ? std::filesystem::path(argument) : path);
}

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    bool options = true;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--finder-action") {
            if (++index >= argc) return std::nullopt;
            const std::string action = argv[index];
            if (action == "send") arguments.finderAction = tarvolin::FinderAction::send;
            else if (action == "copyLink") arguments.finderAction = tarvolin::FinderAction::copyLink;
            else return std::nullopt;
        } else if (options && argument == "--autostart") {
            arguments.autostart = true;
        } else if (options && argument.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            arguments.uris.push_back(uriFor(argument, options));
        }
    }
    if (arguments.finderAction && arguments.uris.empty()) return std::nullopt;
    return arguments;
}

std::string notificationFor(tarvolin::FinderAction action) {
    return std::string(action == tarvolin::FinderAction::copyLink ? tarvolin::AppDelegate::copyLinkNotification
                                                                  : tarvolin::AppDelegate::sendNotification);
}

// The second launch: hands everything to the running instance.
int forward(platform::dbus::SessionBus& bus, const Arguments& arguments) {
    using platform::dbus::ApplicationClient;
    const auto launch = platform::dbus::LaunchContext::fromEnvironment();
    try {
        if (arguments.finderAction) {
            platform::dbus::BusNotificationCenter(bus).post(notificationFor(*arguments.finderAction));
            ApplicationClient::open(bus, applicationId, arguments.uris, launch);
        } else if (!arguments.uris.empty()) {
            ApplicationClient::open(bus, applicationId, arguments.uris, launch);
        } else {
            ApplicationClient::activate(bus, applicationId, launch);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvolin: the running instance could not be reached: %s\n", error.what());
        return 1;
    }
    return 0;
}

// SIGINT, SIGTERM and SIGHUP ask the event loop to quit; a second one ends the program at once.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int signal) {
    char byte = char(signal);
    [[maybe_unused]] auto written = ::write(quitPipe[1], &byte, 1);
    std::signal(signal, SIG_DFL);
}

}  // namespace

int main(int argc, char* argv[]) {
    // First: it changes the environment for a moment, before any other thread may read it.
    tarvolin::QtFrenchSystemLocale frenchLocale;
    platform::log::setSubsystem(contract::logSubsystem);
    tarvolin::QtMessageLog::install();
    platform::keepOutOfCoreDumps();  // the key is read into this process's memory
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: tarvolin [FILE | ADDRESS]...\n"
                     "       tarvolin --finder-action send|copyLink FILE...\n"
                     "       tarvolin --autostart\n");
        return 2;
    }

    std::unique_ptr<platform::dbus::SessionBus> bus;
    try {
        bus = platform::dbus::SessionBus::connect();
        if (platform::dbus::ApplicationClient::hasOwner(*bus, applicationId)) return forward(*bus, *arguments);
    } catch (const std::exception& error) {
        platform::log::logger("app")->warn("No session bus, running without single instance: {}", error.what());
        bus.reset();
    }

    QApplication application(argc, argv);
    frenchLocale.settle();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(std::string(contract::applicationName)));
    QApplication::setDesktopFileName(QString::fromStdString(applicationId));
    tarvolin::ButtonPaddingStyle::install();
    tarvolin::QtFrenchTexts qtTexts;
    if (!qtTexts.isInstalled())
        platform::log::logger("app")->warn("Qt's French texts not found: its dialogs speak English");
    tarvolin::QtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);

    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        quitNotifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
        QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &application, [] {
            char byte = 0;
            while (::read(quitPipe[0], &byte, 1) > 0) {}
            QCoreApplication::quit();
        });
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onQuitSignal);
    }

    tarvolin::TarvolinApp app(tarvolin::TarvolinApp::productionConfig(
        bus.get(), platform::XdgAutostart::runningProgram(contract::applicationProgram)));
    std::unique_ptr<platform::dbus::ApplicationService> service;
    if (bus) {
        platform::dbus::ApplicationService::Handlers handlers;
        tarvolin::TarvolinApp* target = &app;
        using platform::dbus::LaunchContext;
        handlers.activate = [&mainQueue, target](LaunchContext launch) {
            mainQueue.post([target, launch = std::move(launch)] { target->reopen(launch); });
        };
        handlers.open = [&mainQueue, target](std::vector<std::string> uris, LaunchContext launch) {
            mainQueue.post(
                [target, uris = std::move(uris), launch = std::move(launch)] { target->openURLs(uris, launch); });
        };
        handlers.activateAction = [&mainQueue, target](std::string name, LaunchContext launch) {
            mainQueue.post(
                [target, name = std::move(name), launch = std::move(launch)] { target->activateAction(name, launch); });
        };
        try {
            service = platform::dbus::ApplicationService::claim(*bus, applicationId, std::move(handlers));
            // Another instance won the name in the meantime: it takes the arguments.
            if (!service) {
                int status = forward(*bus, *arguments);
                std::fflush(nullptr);
                _exit(status);
            }
        } catch (const std::exception& error) {
            platform::log::logger("app")->warn("Running without single instance: {}", error.what());
        }
    }

    // The desktop entry, the icon and the file managers' entries, kept up to date.
    std::thread([program = platform::XdgAutostart::runningProgram(contract::applicationProgram)] {
        tarvolin::DesktopIntegration::install(tarvolin::DesktopIntegration::defaultDataFolder(),
                                              platform::files::dataHome(), program);
    }).detach();
    app.models().serveRegisteredDomains();
    app.launch(!arguments->autostart);
    if (arguments->finderAction) app.delegate().finderActionNotified(*arguments->finderAction);
    if (!arguments->uris.empty()) app.openURLs(arguments->uris);

    int status = application.exec();
    // Nothing is torn down at exit: the Drive's hosts stop with the program and
    // stay registered, and the process ends without waiting for its workers.
    service.reset();
    app.models().stopServingDomains();
    platform::MainQueue::setShared(nullptr);
    spdlog::shutdown();
    std::fflush(nullptr);
    _exit(status);
}
