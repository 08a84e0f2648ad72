// The local service that scripts/run.sh starts, as its own program on a state folder: its
// Drive lasts across a stop and a start, a sign-out and a new linking give the same account
// back with its Drive, and a damaged Drive in the state folder starts it on the welcome Drive.

#include "Platform/Files/Files.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/wait.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A file that is missing or cannot be read gives an empty string, just like an empty first line;
// start() relies on this while it waits. Text without a newline comes back whole.
std::string firstLine(const fs::path& file) {
    auto text = platform::files::readFile(file).value_or("");
    return text.substr(0, text.find('\n'));
}

// Runs the program on a state folder inside a temporary one. A test may call start() and stop() in
// turn several times: the state folder stays, while the process, the client and the key are taken
// anew at each start. The destructor kills a program that a failed test left running.
class LocalServiceProgram : public ::testing::Test {
protected:
    ~LocalServiceProgram() override {
        // stop() sets pid to -1 once the program is reaped. The check matters because kill with -1
        // signals every process the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    fs::path state() const { return temp / "state"; }
    std::string log() const { return platform::files::readFile(temp / "service.log").value_or(""); }

    // Started as run.sh starts it, approving each linking at once; ready once it wrote its root.
    void start() {
        // The file from an earlier run has to go first, or the wait below would end at once on an
        // address that no longer answers.
        fs::remove(state() / "api-root");
        pid = spawnLogged({LOCAL_SERVICE_PROGRAM, "--state", state().string(), "--approve-after", "0"}, {},
                          temp / "service.log");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor([&] { return !firstLine(state() / "api-root").empty(); }, 30s)) << log();
        const auto root = firstLine(state() / "api-root");
        const auto apiPath = root.find("/api/v1");
        ASSERT_NE(apiPath, std::string::npos) << root;
        client = std::make_unique<httplib::Client>(root.substr(0, apiPath));
        key = firstLine(state() / "account-key");
        ASSERT_FALSE(key.empty());
    }

    // As run.sh stops it: SIGTERM, then the program ends by itself.
    void stop() {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        int status = -1;
        // WNOHANG lets the wait give up after 30 s, where a blocking waitpid would hang with the
        // program. The call that returns pid also reaps it and fills in status.
        ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) << log();
        pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log();
    }

    // The Drive API takes the key as a bearer token only; the account API also in "X-API-Key".
    httplib::Headers keyHeaders(const std::string& path = "/drive") const {
        if (path.starts_with("/drive")) return {{"Authorization", "Bearer " + key}};
        return {{"Authorization", "Bearer " + key}, {"X-API-Key", key}};
    }

    // A method other than GET or DELETE is sent as POST. When no answer comes, the failure is
    // recorded, null is returned and lastStatus keeps its earlier value. A body that is not JSON,
    // such as the empty one of a 204, gives a discarded value instead of an exception, so check
    // lastStatus before using the result.
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        const auto address = "/api/v1" + path;
        const auto headers = keyHeaders(path);
        httplib::Result result = method == "GET"      ? client->Get(address, headers)
                                 : method == "DELETE" ? client->Delete(address, headers)
                                                      : client->Post(address, headers, body.dump(), "application/json");
        if (!result) {
            ADD_FAILURE() << method << " " << path << ": no answer";
            return nullptr;
        }
        lastStatus = result->status;
        return Json::parse(result->body, nullptr, false);
    }

    Json listing(std::int64_t folder = 0) {
        auto answer = call("GET", "/drive/items?parent=" + std::to_string(folder));
        EXPECT_EQ(lastStatus, 200) << answer;
        // An answer without items becomes an empty array, so callers can loop over it; the failure
        // itself is recorded above.
        return answer.is_object() && answer.contains("items") ? answer["items"] : Json::array();
    }

    std::optional<Json> listed(const std::string& name, std::int64_t folder = 0) {
        for (const auto& item : listing(folder))
            if (item.value("name", "") == name) return item;
        return std::nullopt;
    }

    // A file sent as the Drive program sends one: set-up, one chunk, completion.
    std::int64_t sendFile(const std::string& name, const std::string& content) {
        // size counts bytes, not letters: "à jeter" announces 8, because "à" takes two bytes in
        // UTF-8.
        auto upload = call("POST", "/drive/uploads",
                           {{"parent", 0}, {"name", name}, {"size", content.size()}, {"fp", "fp-" + name}});
        const auto id = upload.value("id", "");
        auto headers = keyHeaders();
        headers.emplace("X-Upload-Offset", "0");
        auto chunk =
            client->Post("/api/v1/drive/uploads/" + id + "/chunk", headers, content, "application/octet-stream");
        EXPECT_TRUE(chunk && chunk->status == 200) << name;
        auto completed = call("POST", "/drive/uploads/" + id + "/complete", Json::object());
        EXPECT_EQ(lastStatus, 200) << completed;
        return completed["item"].value("id", std::int64_t{0});
    }

    std::string downloaded(std::int64_t id) {
        auto address = call("GET", "/drive/items/" + std::to_string(id) + "/download").value("url", "");
        // The storage host's name, "storage.localhost", is loopback: reached on 127.0.0.1 whatever the resolver.
        const auto path = address.find('/', address.find("//") + 2);
        const auto port = address.rfind(':', path);
        if (path == std::string::npos || port == std::string::npos) return "(no address: " + address + ")";
        httplib::Client storage("127.0.0.1", std::stoi(address.substr(port + 1, path - port - 1)));
        auto answer = storage.Get(address.substr(path));
        return answer && answer->status == 200 ? answer->body : std::string("(no answer)");
    }

    TempDir temp;
    pid_t pid = -1;
    std::unique_ptr<httplib::Client> client;
    std::string key;
    int lastStatus = 0;
};

TEST_F(LocalServiceProgram, TheDriveLastsAcrossAStopAndAStart) {
    start();
    ASSERT_TRUE(listed("Bienvenue.txt")) << log();
    const auto sent = sendFile("Notes du lundi.txt", "Réunion à 10 h.\n");
    const auto gone = sendFile("Brouillon.txt", "à jeter");
    // The file sent last is the one deleted, so its id is the highest given out and no remaining
    // item has it. The id check further down needs this: a counter rebuilt from the remaining
    // items would hand that id out again.
    call("DELETE", "/drive/items/" + std::to_string(gone));
    ASSERT_EQ(lastStatus, 204);
    const auto before = listing();
    ASSERT_EQ(before.size(), 3u) << before;  // Documents, Bienvenue.txt and the file sent
    stop();

    start();
    // The same items: ids, names, sizes, dates and revisions.
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(downloaded(sent), "Réunion à 10 h.\n");
    auto documents = listed("Documents");
    ASSERT_TRUE(documents);
    EXPECT_TRUE(listed("Lisez-moi.txt", (*documents)["id"].get<std::int64_t>()));
    // New items never take the id of an earlier one, deleted ones included.
    auto folder = call("POST", "/drive/folders", {{"parent", 0}, {"name", "Après"}});
    EXPECT_GT(folder["item"].value("id", std::int64_t{0}), std::max(sent, gone)) << folder;
    // A second restart shows that a change made after the Drive was loaded is kept as well.
    stop();
    start();
    EXPECT_TRUE(listed("Après"));
}

TEST_F(LocalServiceProgram, ASignOutThenANewLinkingGivesTheSameAccountAndDrive) {
    start();
    sendFile("Avant la déconnexion.txt", "gardé");
    call("DELETE", "/device");
    ASSERT_EQ(lastStatus, 200);
    call("GET", "/me");
    ASSERT_EQ(lastStatus, 401) << "the device is deleted with its key";

    auto started = call("POST", "/device/start", {{"name", "poste"}, {"model", "m"}, {"os", "Linux"}, {"app", "test"}});
    const auto deviceCode = started.value("device_code", "");
    Json token;
    // 428 means that the linking is not approved yet, so the poll repeats until another status
    // comes. That status is checked afterwards, so a refusal shows as a failure at once and not as
    // a timeout.
    ASSERT_TRUE(waitFor(
        [&] {
            token = call("POST", "/device/token", {{"device_code", deviceCode}});
            return lastStatus != 428;
        },
        30s))
        << log();
    ASSERT_EQ(lastStatus, 200) << token;
    EXPECT_EQ(token["account"].value("email", ""), "vous@exemple.fr");
    // The old key was deleted with the device, so the calls below need the new one.
    key = token.value("key", "");

    auto me = call("GET", "/me");
    ASSERT_EQ(lastStatus, 200) << me;
    EXPECT_EQ(me.value("plan", ""), "pro");
    ASSERT_TRUE(me.contains("drive")) << me;
    EXPECT_EQ(me["drive"].value("limit", std::int64_t{0}), 5LL * 1024 * 1024 * 1024);
    auto kept = listed("Avant la déconnexion.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(downloaded((*kept)["id"].get<std::int64_t>()), "gardé");
}

TEST_F(LocalServiceProgram, ADamagedDriveInTheStateStartsOnTheWelcomeDriveAndIsSetAside) {
    // Each damage works on a fresh copy of a state that holds Perdu.txt. Some break tree.json
    // itself, as text, in the type of next_id or through a parent id that no item has; the others
    // leave it intact and spoil the contents it refers to.
    struct Case {
        const char* name;
        std::function<void(const fs::path& drive)> damage;
    };
    const Case cases[] = {
        {"tree not JSON",
         [](const fs::path& drive) { platform::files::writeAtomically(drive / "tree.json", "{\"format\":1,"); }},
        {"tree of another shape",
         [](const fs::path& drive) {
             platform::files::writeAtomically(drive / "tree.json",
                                              R"({"format":1,"next_id":"x","changes":[],"items":[]})");
         }},
        {"a file's contents gone", [](const fs::path& drive) { fs::remove_all(drive / "contents"); }},
        {"a file's contents cut short",
         [](const fs::path& drive) {
             for (const auto& entry : fs::directory_iterator(drive / "contents"))
                 platform::files::writeAtomically(entry.path(), "");
         }},
        {"a parent that is not there",
         [](const fs::path& drive) {
             auto tree = Json::parse(*platform::files::readFile(drive / "tree.json"));
             tree["items"][0]["parent"] = 99999;
             platform::files::writeAtomically(drive / "tree.json", tree.dump());
         }},
    };
    start();
    sendFile("Perdu.txt", "contenu");
    stop();
    // Done after stop(), when the program no longer writes there. Every case copies from this
    // folder, so no damage carries over to the next.
    fs::rename(state(), temp / "kept");
    for (const auto& [name, damage] : cases) {
        fs::remove_all(state());
        fs::copy(temp / "kept", state(), fs::copy_options::recursive);
        damage(state() / "drive");
        // Read after the damage and before the start, to compare with the tree that the program
        // sets aside.
        const auto damagedTree = platform::files::readFile(state() / "drive" / "tree.json");
        // Removed so that the message looked for below can only come from this case's run.
        fs::remove(temp / "service.log");

        start();
        EXPECT_TRUE(listed("Bienvenue.txt")) << name;
        EXPECT_FALSE(listed("Perdu.txt")) << name;
        EXPECT_NE(log().find("is damaged"), std::string::npos) << name << "\n" << log();
        EXPECT_EQ(platform::files::readFile(state() / "drive.damaged" / "tree.json"), damagedTree)
            << name << ": what was kept is set aside, not written over";
        stop();
    }
}

TEST_F(LocalServiceProgram, AStateWithoutADriveStartsOnTheWelcomeDriveAndSaysSo) {
    // The state folder does not exist at this point. Removing api-root in start() is no error
    // then, and the program makes the folder itself.
    start();
    EXPECT_TRUE(listed("Bienvenue.txt"));
    EXPECT_NE(log().find("no Drive kept"), std::string::npos) << log();
    stop();
}

}  // namespace
}  // namespace testsupport
