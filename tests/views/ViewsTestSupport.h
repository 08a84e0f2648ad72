#pragma once
// What the views' tests share: an address opener that records, a wait that
// serves the Qt event loop, the galleries' light look, and the part of the application's
// configuration that is the same for every view test.
//
// Threads: GUI thread (the opener: any thread).

#include "Platform/Desktop/AddressOpener.h"
#include "Tarvolin/Shell/TarvolinApp.h"

#include <QFont>
#include <QPalette>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {
class FakeService;
}  // namespace testsupport

namespace viewstests {

class RecordingOpener final : public platform::AddressOpener {
public:
    using AddressOpener::open;
    // Records the address; while failing, tells the caller that it did not open, as a machine without a browser does.
    bool open(std::string_view address, Failed failed) override;
    std::vector<std::string> opened() const;
    void setFailing(bool failing);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool failing_ = false;
};

// Serves the event loop until the condition holds or the deadline passes.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

// The light look every gallery picture is taken in (Fusion, its standard
// palette, DejaVu Sans 10 pt), whatever the machine's theme; restored afterwards.
class LightLook {
public:
    LightLook();
    ~LightLook();
    LightLook(const LightLook&) = delete;
    LightLook& operator=(const LightLook&) = delete;

private:
    QPalette palette_;
    QFont font_;
};

// Files under `folder` (the settings file pointing at the fake service), the
// shared main queue and clock, libcurl, an in-memory keyring and bus
// notifications, no Drive host, autostart entries in the folder, the message
// box as login alert, the update manifest at `manifestPath` on the fake
// service, and no tray. The caller adds its pasteboard, opener and
// notifications, and replaces anything else it needs.
tarvolin::TarvolinApp::Config baseConfig(const std::filesystem::path& folder, const testsupport::FakeService& service,
                                         std::string_view manifestPath);

}  // namespace viewstests
