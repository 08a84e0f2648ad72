#pragma once
// The application as the new-transfer and settings views are tested in: a
// TarvolinApp on the fake service (its API root in the settings file, the
// account's key on the client), in a temporary folder, with a memory
// pasteboard, a recording address opener and recording notifications. Also
// files of given sizes to send, and a wait that serves the Qt event loop.
//
// Threads: GUI thread.

#include "Tarvolin/Shell/TarvolinApp.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "tests/support/FakeService.h"
#include "tests/support/MemoryPasteboard.h"
#include "tests/support/RecordingUserNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/views/ViewsTestSupport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace viewstests {

class NewTransferTestApp {
public:
    static constexpr std::string_view apiKey = "key-new-transfer";
    static testsupport::FakeAccount defaultAccount();

    explicit NewTransferTestApp(testsupport::FakeAccount account = defaultAccount());
    ~NewTransferTestApp();

    tarvolin::TarvolinApp& app() { return *app_; }
    testsupport::FakeService& service() { return service_; }
    const testsupport::TempDir& folder() const { return folder_; }

    // A file of `size` bytes (a repeating pattern) under the temporary folder, as one entry.
    tarvolin::TransferFileEntry file(const std::string& name, std::int64_t size);
    std::filesystem::path writeFile(const std::string& name, std::int64_t size);

    std::shared_ptr<platform::pasteboard::MemoryPasteboard> pasteboard =
        std::make_shared<platform::pasteboard::MemoryPasteboard>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<platform::notifications::RecordingUserNotificationCenter> notifications =
        std::make_shared<platform::notifications::RecordingUserNotificationCenter>();

private:
    testsupport::FakeService service_;
    testsupport::TempDir folder_;
    std::unique_ptr<tarvolin::TarvolinApp> app_;
};

}  // namespace viewstests
