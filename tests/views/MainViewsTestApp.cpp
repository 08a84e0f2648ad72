/*
 * Builds the application on fakes and gives tests two ways to put it in a state. The setters write
 * straight to the live models, while signInOnService() also registers the account on the fake
 * service and gives the client its key. Teardown stops detached work before the application goes.
 */
#include "tests/views/MainViewsTestApp.h"

#include "Tarvolin/Service/APIClient.h"
#include "Tarvolin/Widgets/DetachedWork.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace mainviewstests {

MainViewsTestApp::MainViewsTestApp() {
    auto config = viewstests::baseConfig(folder_.path(), service_, "/application/version.json");
    config.clock = &clock_;
    config.pasteboard = pasteboard;
    config.opener = opener;
    config.notifications = notifications;
    config.loginAlert = alert;
    // The configuration holds only the clock's address; clock_ is declared before app_, so it is
    // destroyed after it.
    app_ = std::make_unique<tarvolin::TarvolinApp>(std::move(config));
    app_->onQuit = [this] { ++quits; };
}

MainViewsTestApp::~MainViewsTestApp() {
    tarvolin::stopDetachedWork();
    app_.reset();
}

void MainViewsTestApp::setState(tarvolin::AuthService::State state) { app_->auth().state = std::move(state); }

tarvolin::AuthService::Account MainViewsTestApp::defaultAccount() {
    // The storage figures are 3 GiB used of 100 GiB. The LL suffix matters: 3 << 30 is
    // 3,221,225,472, too large for a 32-bit int.
    return {"marie.dupont@exemple.fr", "pro", tarvolin::DriveUsage{3LL << 30, 100LL << 30}};
}

void MainViewsTestApp::signIn(tarvolin::AuthService::Account account) {
    setState({tarvolin::AuthService::State::SignedIn{std::move(account)}});
}

void MainViewsTestApp::setUploads(std::vector<tarvolin::TransferStore::ActiveUpload> uploads) {
    app_->transfers().activeUploads = std::move(uploads);
}

void MainViewsTestApp::setRecent(std::vector<tarvolin::TransferSummary> transfers) {
    app_->transfers().recentTransfers = std::move(transfers);
}

void MainViewsTestApp::finishRestore() {
    auto& auth = app_->auth();
    std::atomic<bool> done{false};
    // restore() runs on a worker so that this thread can keep serving Qt events until it ends.
    std::thread worker([&] {
        auth.restore();
        done = true;
    });
    processEventsUntil([&] { return done.load(); }, std::chrono::seconds(30));
    // Joins even if the 30-second wait ran out, because the worker uses the locals auth and done
    // by reference.
    worker.join();
}

void MainViewsTestApp::signInOnService() {
    testsupport::FakeAccount account;
    account.email = "marie.dupont@exemple.fr";
    account.plan = "pro";
    service_.addAccount(std::string(apiKey), account);
    app_->models().api().setAPIKey(std::string(apiKey));
    // The email and plan match the service's account, but no drive usage is given, unlike in
    // defaultAccount().
    signIn({account.email, account.plan, std::nullopt});
}

std::filesystem::path MainViewsTestApp::writeFile(const std::string& relativePath, std::int64_t size) {
    auto path = folder_ / "files" / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // The letters repeat every 26 bytes, so byte 25 is 'z' and byte 26 is 'a' again. A size of 0
    // leaves an empty file.
    for (std::int64_t index = 0; index < size; ++index) out.put(static_cast<char>('a' + index % 26));
    return path;
}

tarvolin::TransferStore::ActiveUpload upload(std::vector<std::string> names, tarvolin::TransferUploadState state,
                                             double bytesPerSecond, bool sentByEmail) {
    tarvolin::TransferStore::ActiveUpload row;
    row.id = tarvolin::Uuid::random();
    row.fileNames = std::move(names);
    row.state = std::move(state);
    row.bytesPerSecond = bytesPerSecond;
    row.sentByEmail = sentByEmail;
    return row;
}

tarvolin::TransferSummary listed(const std::string& json) {
    return tarvolin::TransferSummary::decode(nlohmann::json::parse(json));
}

}  // namespace mainviewstests
