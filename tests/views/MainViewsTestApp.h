#pragma once
// The application as the tray icon, popover, main window, login screen and
// row views are tested in: a TarvolinApp on the fake service, in a temporary
// folder, on a test clock, with a memory pasteboard, a recording address
// opener, recording notifications and a login alert that answers "Plus tard".
// States can be set straight on the real models to show a view's cases.
//
// Threads: GUI thread.

#include "Tarvolin/App/LaunchAtLogin.h"
#include "Tarvolin/Service/AuthService.h"
#include "Tarvolin/Shell/TarvolinApp.h"
#include "Tarvolin/Transfers/TransferStore.h"
#include "tests/support/FakeService.h"
#include "tests/support/MemoryPasteboard.h"
#include "tests/support/RecordingUserNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClock.h"
#include "tests/views/ViewsTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace mainviewstests {

using Opener = viewstests::RecordingOpener;
using viewstests::processEventsUntil;

class LaterAlert final : public tarvolin::LaunchAtLogin::Alert {
public:
    bool ask(std::string_view, std::string_view, std::string_view, std::string_view) override {
        ++asked;
        return false;
    }
    std::atomic<int> asked{0};
};

// Widgets of a type by object name under `root`.
template <class Widget>
Widget* piece(QWidget* root, const char* name);

class MainViewsTestApp {
public:
    static constexpr std::string_view apiKey = "key-main-views";

    MainViewsTestApp();
    ~MainViewsTestApp();

    tarvolin::TarvolinApp& app() { return *app_; }
    testsupport::FakeService& service() { return service_; }
    const testsupport::TempDir& folder() const { return folder_; }
    platform::TestClock& clock() { return clock_; }

    // Straight on the models, for the views' cases.
    void setState(tarvolin::AuthService::State state);
    void signIn(tarvolin::AuthService::Account account = defaultAccount());
    static tarvolin::AuthService::Account defaultAccount();
    void setUploads(std::vector<tarvolin::TransferStore::ActiveUpload> uploads);
    void setRecent(std::vector<tarvolin::TransferSummary> transfers);

    // Runs the once-per-run restore to its end (no key: signed out), so a
    // window shown later does not change a state the test sets.
    void finishRestore();
    // Signed in for real: the key on the client and the account on the service.
    void signInOnService();

    std::filesystem::path writeFile(const std::string& relativePath, std::int64_t size);

    std::shared_ptr<platform::pasteboard::MemoryPasteboard> pasteboard =
        std::make_shared<platform::pasteboard::MemoryPasteboard>();
    std::shared_ptr<Opener> opener = std::make_shared<Opener>();
    std::shared_ptr<platform::notifications::RecordingUserNotificationCenter> notifications =
        std::make_shared<platform::notifications::RecordingUserNotificationCenter>();
    std::shared_ptr<LaterAlert> alert = std::make_shared<LaterAlert>();
    std::atomic<int> quits{0};

private:
    testsupport::FakeService service_;
    testsupport::TempDir folder_;
    platform::TestClock clock_;
    std::unique_ptr<tarvolin::TarvolinApp> app_;
};

// Upload rows and listed transfers for the cases.
tarvolin::TransferStore::ActiveUpload upload(std::vector<std::string> names, tarvolin::TransferUploadState state,
                                             double bytesPerSecond = 0, bool sentByEmail = false);
tarvolin::TransferSummary listed(const std::string& json);

}  // namespace mainviewstests

#include <QWidget>

namespace mainviewstests {

template <class Widget>
Widget* piece(QWidget* root, const char* name) {
    return root->findChild<Widget*>(QString::fromLatin1(name));
}

}  // namespace mainviewstests
