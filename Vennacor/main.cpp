// vennacor: serves the registered Drive domain as the system would, mounting
// it with FUSE at the domain's user-visible root until it is told to stop
// (SIGINT, SIGTERM, SIGHUP). The application's enumerator signals arrive on the
// session bus; the working set is also followed every 30 seconds.
//
//   vennacor --domain drive [--mountpoint PATH] [--data PATH]

#include "Contract/TarvolinContract.h"
#include "Platform/DBus/SessionBus.h"
#include "Platform/FileProvider/Domains/DomainBusSignaller.h"
#include "Platform/FileProvider/Domains/DomainRegistry.h"
#include "Platform/FileProvider/Host/FuseFileSystem.h"
#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"
#include "Platform/Notifications/FreedesktopNotificationCenter.h"
#include "Platform/Settings/Settings.h"
#include "Platform/System/CoreDumps.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCache.h"
#include "Vennacor/FileProviderExtension.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fp = platform::fileprovider;

struct Arguments {
    std::string domain;
    std::optional<std::filesystem::path> mountpoint;
    std::optional<std::filesystem::path> data;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string name = argv[index];
        const std::string value = argv[index + 1];
        if (name == "--domain") arguments.domain = value;
        else if (name == "--mountpoint") arguments.mountpoint = value;
        else if (name == "--data") arguments.data = value;
        else return std::nullopt;
    }
    if (argc % 2 == 0 || arguments.domain.empty()) return std::nullopt;
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    platform::log::setSubsystem(contract::logSubsystem);
    platform::keepOutOfCoreDumps();  // the key is read into this process's memory
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: vennacor --domain IDENTIFIER [--mountpoint PATH] [--data PATH]\n");
        return 2;
    }
    auto logger = platform::log::logger("drive");

    // Only reads the registry: this program never adds or removes domains.
    const fp::DomainRegistry registry(contract::fileProviderRoot(platform::files::dataHome()));
    const auto root = arguments->mountpoint ? arguments->mountpoint : registry.userVisibleRoot(arguments->domain);
    if (!root) {
        std::fprintf(stderr, "vennacor: the domain %s is not registered\n", arguments->domain.c_str());
        return 1;
    }

    // Signals are taken by sigwait below, so the FUSE threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fp::FuseFileSystem::Options options;
    options.mountpoint = *root;
    options.dataFolder =
        fp::DomainRegistry::hostDataFolder(arguments->data.value_or(registry.dataFolder(arguments->domain)));
    options.mountType = contract::driveMountType;
    options.fileSystemName = std::string(contract::driveProgram) + "-" + arguments->domain;
    // The user hears of saves that did not reach the Drive as the application's own notifications do.
    options.notifications = std::make_shared<platform::notifications::FreedesktopNotificationCenter>(
        std::string(contract::applicationName));
    std::unique_ptr<fp::FuseFileSystem> fileSystem;
    try {
        options.mountLocksFolder =
            contract::mountLocksFolder(platform::files::runtimeDir(contract::runtimeFolderFallback));
        fileSystem = std::make_unique<fp::FuseFileSystem>(options, [&](fp::ManagerLookup lookup) {
            auto settings =
                std::make_shared<platform::Settings>(platform::Settings::defaultFile(contract::driveFolderName));
            auto cache = std::make_shared<vennacor::DriveCache>(vennacor::DriveCache::defaultSupportFolder(), settings);
            return std::make_shared<vennacor::FileProviderExtension>(vennacor::FileProviderExtension::Dependencies{
                arguments->domain, vennacor::DriveAPI::shared(), cache, std::move(lookup)});
        });
    } catch (const std::exception& error) {
        logger->error("vennacor: {}", error.what());
        std::fprintf(stderr, "vennacor: %s\n", error.what());
        return 1;
    }

    std::unique_ptr<platform::dbus::SessionBus> bus;
    platform::Subscription subscription;
    try {
        bus = platform::dbus::SessionBus::connect();
        subscription =
            bus->subscribe(std::string(contract::fileProviderBusPath), std::string(contract::fileProviderBusInterface),
                           std::string(fp::DomainBusSignaller::member),
                           [&](const platform::dbus::Signal& signal, const platform::dbus::SignalSender& sender) {
                               // Only this user's processes may make the host ask the service again.
                               if (!sender.isThisUser()) return;
                               if (signal.arguments.size() == 2 && signal.arguments[0] == arguments->domain &&
                                   signal.arguments[1] == fp::workingSetContainerItemIdentifier)
                                   fileSystem->signalWorkingSet();
                           });
    } catch (const std::exception& error) {
        logger->warn("vennacor: no session bus, the working set follows its own period only: {}", error.what());
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    // The last resort of the stop's bound: SIGALRM ends the program should the unmount ever hang regardless.
    alarm(static_cast<unsigned>(fp::FuseFileSystem::stopBound.count()));
    subscription.reset();
    fileSystem.reset();  // unmounts
    return 0;
}
