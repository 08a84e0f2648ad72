/*
 * Sets up the application for the transfer views: the account is registered on the fake service,
 * and the client then gets the same key, so its requests match that account. Files to send are
 * really written under the temporary folder.
 */
#include "tests/views/NewTransferTestApp.h"

#include "Tarvolin/Service/APIClient.h"

#include <fstream>

namespace viewstests {

testsupport::FakeAccount NewTransferTestApp::defaultAccount() {
    testsupport::FakeAccount account;
    account.email = "marie@exemple.fr";
    account.plan = "pro";
    return account;
}

NewTransferTestApp::NewTransferTestApp(testsupport::FakeAccount account) {
    service_.addAccount(std::string(apiKey), std::move(account));
    auto config = viewstests::baseConfig(folder_.path(), service_, "/application-mac/version.json");
    config.pasteboard = pasteboard;
    config.opener = opener;
    config.notifications = notifications;
    app_ = std::make_unique<tarvolin::TarvolinApp>(std::move(config));
    app_->models().api().setAPIKey(std::string(apiKey));
}

// Destroys the application while the service and folder it was configured with still exist.
NewTransferTestApp::~NewTransferTestApp() { app_.reset(); }

std::filesystem::path NewTransferTestApp::writeFile(const std::string& name, std::int64_t size) {
    auto path = folder_ / "files" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t index = 0; index < size; ++index) out.put(static_cast<char>('a' + index % 26));
    return path;
}

tarvolin::TransferFileEntry NewTransferTestApp::file(const std::string& name, std::int64_t size) {
    // Takes the first entry made from the path; a plain file is expected to give one.
    return tarvolin::TransferFileEntry::entries(writeFile(name, size)).front();
}

}  // namespace viewstests
