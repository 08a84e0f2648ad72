/*
 * Lets the view tests run the real program objects without touching the user's desktop. baseConfig
 * ties an app to a test folder and a fake service, LightLook fixes style, colours and font while a
 * test measures or draws, and RecordingOpener notes addresses instead of opening them. Work that
 * reports back through the Qt event loop only advances while processEventsUntil runs, so tests
 * call it between an action and its check.
 */
#include "tests/views/ViewsTestSupport.h"

#include "Platform/Desktop/XdgAutostart.h"
#include "Tarvolin/Shell/MessageBoxLoginAlert.h"
#include "Tarvolin/Widgets/ButtonPaddingStyle.h"
#include "tests/support/FakeService.h"
#include "tests/support/InMemoryKeyring.h"
#include "tests/support/LocalNotificationCenter.h"
#include "tests/support/NoDomainSignaller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStyle>
#include <QStyleFactory>
#include <fstream>

namespace viewstests {

bool RecordingOpener::open(std::string_view address, Failed failed) {
    bool failing = false;
    {
        // The flag is copied and the lock released before the callback runs, so the callback may
        // itself call opened() or setFailing().
        std::lock_guard lock(mutex_);
        failing = failing_;
    }
    // Told before the address is recorded: a test that sees it recorded knows the failure is on its way.
    if (failing && failed) failed("xdg-open ended with the status 3: no application for it was found");
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    // A failure is told through the callback alone: the address is recorded and true returned in
    // both cases.
    return true;
}

void RecordingOpener::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// The condition is tested before any event is handled, so one that already holds succeeds even
// with a deadline of 0. A condition that is always false simply runs the event loop for the given
// time.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline.count());
    while (!condition()) {
        if (timer.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

LightLook::LightLook() : palette_(QApplication::palette()), font_(QApplication::font()) {
    // The program's own padding of buttons, over the style Qt uses where the desktop names none.
    QApplication::setStyle(new tarvolin::ButtonPaddingStyle(QStyleFactory::create("Fusion")));
    // Has to follow setStyle, since it asks the style now in place for its palette.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QFont font("DejaVu Sans");
    font.setPointSizeF(10);
    QApplication::setFont(font);
}

LightLook::~LightLook() {
    QApplication::setPalette(palette_);
    QApplication::setFont(font_);
}

tarvolin::TarvolinApp::Config baseConfig(const std::filesystem::path& folder, const testsupport::FakeService& service,
                                         std::string_view manifestPath) {
    // The folder must exist, as ofstream creates none. The temporary stream is closed at the end
    // of this statement, so the settings are complete on disk before an app can read them.
    std::ofstream(folder / "settings.json") << R"({"serverBaseURL": ")" << service.apiRoot() << R"("})";
    tarvolin::TarvolinApp::Config config;
    config.mainQueue = &platform::MainQueue::shared();
    config.clock = &platform::SystemClock::shared();
    config.settingsFile = folder / "settings.json";
    config.pendingTransfersFile = folder / "pending-transfers.json";
    config.fileProviderRoot = folder / "domains";
    // The path is captured by value: the locator may be called long after the folder argument is
    // gone.
    config.desktopLocator = [desktop = folder / "Desktop"] { return std::optional(desktop); };
    config.systemInfo = platform::SystemInfo();
    config.http = std::make_shared<platform::http::CurlHttpClient>();
    config.keyring = std::make_shared<platform::keyring::InMemoryKeyring>();
    config.busNotifications = std::make_shared<platform::dbus::LocalNotificationCenter>();
    config.domainHost = std::make_shared<platform::fileprovider::NoDomainHost>();
    config.signaller = std::make_shared<testsupport::NoDomainSignaller>();
    config.loginItems =
        std::make_shared<platform::XdgAutostart>(folder / "autostart", "fr.varnell.Tarvolin", "/bin/true");
    config.loginAlert = std::make_shared<tarvolin::MessageBoxLoginAlert>();
    // The two are joined as they are, with no slash added between them.
    config.updates.manifestURL = service.baseURL() + std::string(manifestPath);
    config.updates.currentVersion = "1.0";
    config.trayAvailable = [] { return false; };
    return config;
}

}  // namespace viewstests
