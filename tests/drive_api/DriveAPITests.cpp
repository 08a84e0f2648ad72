/*
 * Checks the drive client against a fake service and a fake storage host: the requests it forms,
 * how answers become `DriveError` values, and how downloads and uploads recover. The fixture joins
 * the client to both fakes, a replaceable key and a test clock, so retry waits pass without real
 * time. Calls that may wait run on a second thread while the test advances the clock. Downloads
 * take an address from the service and fetch it from storage. Uploads begin with a set-up request,
 * send chunks to the service or parts to storage, and end with a completion that may restart them.
 */
#include "Contract/TarvolinContract.h"
#include "Platform/FileProvider/Model/CancellationError.h"
#include "Vennacor/DriveAPI.h"
#include "Vennacor/DriveCodeWords.h"
#include "Vennacor/DriveConstants.h"
#include "Vennacor/DriveError.h"
#include "tests/drive_api/DriveTestBytes.h"
#include "tests/support/FakeDriveRoutes.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/LocalNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClock.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace vennacor;
using namespace testsupport;
using drivetests::pattern;
using drivetests::readAll;
using platform::fileprovider::Progress;
using namespace std::chrono_literals;

namespace {

// The fake service is built with this key and answers other keys with 401.
constexpr const char* key = "drive-key";

// A key source whose key can be changed in mid-test. The client asks it again for later calls, so
// a key cleared or replaced after construction takes effect at once.
class StaticKey final : public APIKeySource {
public:
    std::optional<std::string> key;
    std::optional<std::string> loadAPIKey() override { return key; }
};

void writeAll(const std::filesystem::path& file, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes can be read as soon
    // as this returns. A file already there is overwritten.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Counts direct entries of any kind, so a leftover temporary file shows up.
std::size_t fileCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Runs the call and returns the `DriveError` it throws. Other exception types pass through and
// fail the test.
DriveError errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DriveError& error) {
        return error;
    }
    ADD_FAILURE() << "no DriveError";
    // Only there to return something. The failure is already recorded, so a test that expects
    // `badResponse` does not pass by accident.
    return DriveError::badResponse();
}

class DriveAPITest : public ::testing::Test {
protected:
    DriveAPITest() {
        keySource->key = key;
        subscription = notifications->observe(contract::driveUnauthorizedNotification,
                                              [this](const platform::dbus::SignalSender&) { ++posted; });
    }

    // Hands the client the address of the test clock, so the clock has to outlive it.
    DriveAPI::Dependencies dependencies() {
        return {server.baseURL() + "/api/v1", nullptr, nullptr, keySource, notifications, &clock};
    }

    // Runs `work` on a thread and moves the test clock through each retry wait it takes.
    template <class Result>
    Result withClock(std::function<Result()> work, int waits) {
        auto future = std::async(std::launch::async, std::move(work));
        // Starts from the waits already asked for, so one test can call this twice. If 12 seconds
        // were requested before, the next three waits are expected at 14, 18 and 24.
        auto expected = clock.totalRequestedSleep();
        for (int wait = 0; wait < waits; ++wait) {
            // The waits grow by two seconds: 2, 4, 6.
            const std::chrono::seconds duration((wait + 1) * 2);
            expected += duration;
            // The wait has begun once it is asked for and its sleeper is in.
            EXPECT_TRUE(waitFor([&] { return clock.totalRequestedSleep() >= expected && clock.sleepers() >= 1; }));
            clock.advance(duration);
        }
        // Also rethrows, on the test's own thread, whatever the work threw.
        return future.get();
    }

    FakeServer server;
    FakeStorageHost storage;
    FakeDriveRoutes drive{server, storage, key};
    platform::TestClock clock;
    std::shared_ptr<StaticKey> keySource = std::make_shared<StaticKey>();
    std::shared_ptr<platform::dbus::LocalNotificationCenter> notifications =
        std::make_shared<platform::dbus::LocalNotificationCenter>();
    platform::Subscription subscription;
    std::atomic<int> posted{0};
    // Members are built in the order they are declared, and `dependencies()` reads the server, key
    // source, notification center and clock. They have to stay above this line, which also means
    // they are destroyed after the client.
    DriveAPI api{dependencies()};
    TempDir folder;
};

}  // namespace

// ---------------------------------------------------------------- recipe and status check

TEST_F(DriveAPITest, WithoutAKeyNothingIsSentAndNothingPosted) {
    // The signal stands for a key the service refused. Here there is none to refuse, so the calls
    // fail the same way but nothing is posted.
    keySource->key.reset();
    const std::vector<std::function<void()>> calls = {
        [&] { api.list(0, std::nullopt); },        [&] { api.changes("0"); },  [&] { api.createFolder(0, "a"); },
        [&] { api.update(1, "b", std::nullopt); }, [&] { api.deleteItem(1); }, [&] { api.downloadInfo(1); },
        [&] { api.completeUpload("u"); },
    };
    for (const auto& call : calls) EXPECT_EQ(errorOf(call), DriveError::unauthorized());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(posted, 0);
}

TEST_F(DriveAPITest, RequestsCarryAcceptAndBearerOnly) {
    api.list(0, std::nullopt);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + key);
    EXPECT_FALSE(request.header("X-API-Key"));
    // A request without a body names no content type.
    EXPECT_FALSE(request.header("Content-Type"));
}

TEST_F(DriveAPITest, StatusCheckMapsStatusAndCode) {
    struct Case {
        long status;
        std::string body;
        DriveError expected;
    };
    const std::string locked = std::string(R"({"error":")") + std::string(drivecodes::locked) + "\"}";
    // Some statuses decide alone: 507 is a quota error even with an HTML body. For others the
    // error code decides, so a 403 can mean locked, denied or quota. Codes are matched with their
    // case, which leaves `QUOTA` an ordinary server error. The text of a server error is the
    // message if there is one, then the code, then `HTTP` and the status. The `incomplete` row is
    // the exception: it keeps its code despite a message, and uploads depend on that code to start
    // again.
    const Case cases[] = {
        {200, "not json", DriveError::badResponse()},  // placeholder row replaced below
        {401, R"({"error":"denied"})", DriveError::unauthorized()},
        {402, "", DriveError::quota()},
        {413, "", DriveError::quota()},
        {507, "<html>", DriveError::quota()},
        {403, locked, DriveError::locked()},
        {403, R"({"error":"denied"})", DriveError::denied()},
        {403, R"({"error":"quota_exceeded"})", DriveError::quota()},
        {403, "", DriveError::server("HTTP 403")},
        {404, "", DriveError::notFound()},
        {409, R"({"error":"incomplete","message":"try again"})", DriveError::server("incomplete")},
        {409, R"({"error":"name_taken"})", DriveError::exists()},
        {422, R"({"error":"already_exists"})", DriveError::exists()},
        {409, R"({"error":"conflict"})", DriveError::server("conflict")},
        {422, R"({"error":"bad","message":"Nom invalide"})", DriveError::server("Nom invalide")},
        {429, "", DriveError::rateLimited()},
        {500, "<html>oops</html>", DriveError::server("HTTP 500")},
        {500, R"({"message":"Panne"})", DriveError::server("Panne")},
        {500, R"({"error":"no_space_left"})", DriveError::quota()},
        {500, R"({"error":"drive_full"})", DriveError::quota()},
        {500, R"({"error":"QUOTA"})", DriveError::server("QUOTA")},
        {302, "", DriveError::server("HTTP 302")},
    };
    for (const auto& c : cases) {
        if (c.status == 200) {
            // A success status passes whatever the body holds. Text that cannot be decoded is
            // caught later, when the caller reads the answer.
            EXPECT_NO_THROW(api.check(200, c.body));
            EXPECT_NO_THROW(api.check(204, ""));
            continue;
        }
        EXPECT_EQ(errorOf([&] { api.check(c.status, c.body); }), c.expected) << c.status << " " << c.body;
    }
    EXPECT_EQ(posted, 1);  // the one 401
}

TEST_F(DriveAPITest, EveryRefusedKeyPostsTheSignal) {
    keySource->key = "revoked";
    EXPECT_EQ(errorOf([&] { api.list(0, std::nullopt); }), DriveError::unauthorized());
    EXPECT_EQ(errorOf([&] { api.changes("0"); }), DriveError::unauthorized());
    // Two refused calls post twice; repeats are not merged.
    EXPECT_EQ(posted, 2);
}

// ---------------------------------------------------------------- listing and items

TEST_F(DriveAPITest, ListsAFolderPageByPage) {
    // Five files in pages of two come as 2, 2 and 1.
    drive.setPageSize(2);
    for (int index = 0; index < 5; ++index) drive.addFile(0, "f" + std::to_string(index), "x");
    std::vector<std::string> names;
    std::optional<std::int64_t> after;
    int pages = 0;
    do {
        const auto page = api.list(0, after);
        for (const auto& item : page.items) names.push_back(item.name);
        // The position counts only while the page says there is more; otherwise the loop ends.
        after = page.hasMore ? page.after : std::nullopt;
        ++pages;
    } while (after);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
    const auto requests = server.requests();
    EXPECT_EQ(requests.at(0).query, "parent=0");
    // The next page is asked for by the id of the last item received, here the second child.
    EXPECT_EQ(requests.at(1).query, "parent=0&after=" + std::to_string(drive.children(0).at(1).id));

    // A position of 0 is a value and is sent, unlike an absent one, which leaves the parameter
    // out.
    api.list(0, 0);
    EXPECT_EQ(server.requests().back().query, "parent=0&after=0");
}

TEST_F(DriveAPITest, ALockedFolderIsRefusedAsLocked) {
    const auto locked = drive.addFolder(0, "Coffre", true);
    EXPECT_EQ(errorOf([&] { api.list(locked, std::nullopt); }), DriveError::locked());
}

TEST_F(DriveAPITest, ChangeFeedPagesAndReset) {
    drive.setPageSize(2);
    drive.addFolder(0, "a");
    drive.addFolder(0, "b");
    drive.addFile(0, "c", "x");
    const auto first = api.changes("0");
    EXPECT_EQ(server.requests().back().param("since"), "0");
    EXPECT_EQ(first.items.size(), 2u);
    EXPECT_TRUE(first.hasMore);
    // The cursor goes back to the service exactly as it came.
    const auto second = api.changes(first.cursor);
    EXPECT_EQ(second.items.size(), 1u);
    EXPECT_FALSE(second.hasMore);

    drive.requestReset();
    // A reset is a flag in a normal answer and not an error, so it is up to the caller to start
    // again from the beginning.
    EXPECT_TRUE(api.changes(second.cursor).reset);
}

TEST_F(DriveAPITest, CreateRenameMoveTrashAndDelete) {
    const auto folder = api.createFolder(0, "Photos");
    EXPECT_TRUE(folder.isFolder);
    // Compared as text, so the order of the keys is fixed here.
    EXPECT_EQ(server.requests().back().body, R"({"parent":0,"name":"Photos"})");
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
    EXPECT_EQ(errorOf([&] { api.createFolder(0, "Photos"); }), DriveError::exists());

    const auto file = drive.addFile(0, "a.txt", "x");
    struct Case {
        std::optional<std::string> name;
        std::optional<std::int64_t> parent;
        std::string body;
    };
    // An absent value leaves its key out, and with both absent an empty object is still sent.
    // Parent 0 is the root and has to be sent like any other id.
    const Case cases[] = {
        {"b.txt", std::nullopt, R"({"name":"b.txt"})"},
        {std::nullopt, folder.id, R"({"parent":)" + std::to_string(folder.id) + "}"},
        {std::nullopt, std::nullopt, "{}"},
        {"c.txt", 0, R"({"name":"c.txt","parent":0})"},
    };
    for (const auto& c : cases) {
        const auto item = api.update(file, c.name, c.parent);
        EXPECT_EQ(server.requests().back().body, c.body);
        EXPECT_EQ(item.name, drive.item(file)->name);
        EXPECT_EQ(item.parent, drive.item(file)->parent);
    }

    EXPECT_NO_THROW(api.deleteItem(file));  // 204 without a body
    EXPECT_TRUE(drive.item(file)->deleted);
    // The client reports a second deletion as not found and leaves it to its callers to treat that
    // as success.
    EXPECT_EQ(errorOf([&] { api.deleteItem(file); }), DriveError::notFound());
    server.addFault("DELETE", PathMatch::regex(".*/items/.*"), Fault::status(200, "{}"));
    EXPECT_NO_THROW(api.deleteItem(folder.id));
    // An answer to a deletion may have no body at all, but a body that comes with status 200 must
    // be JSON.
    server.addFault("DELETE", PathMatch::regex(".*/items/.*"), Fault::status(200, "not json"));
    EXPECT_EQ(errorOf([&] { api.deleteItem(folder.id); }), DriveError::badResponse());
}

TEST_F(DriveAPITest, UndecodableAnswersAreBadResponses) {
    // Both answers are valid JSON but lack a field the client needs, the item list here and the
    // address below.
    server.addFault("GET", "/api/v1/drive/items", Fault::status(200, R"({"has_more":false})"));
    EXPECT_EQ(errorOf([&] { api.list(0, std::nullopt); }), DriveError::badResponse());
    server.addFault("GET", PathMatch::regex(".*/download"), Fault::status(200, R"({"size":3})"));
    EXPECT_EQ(errorOf([&] { api.downloadInfo(5); }), DriveError::badResponse());
}

TEST_F(DriveAPITest, RedirectGuardFollowsOnlyTheRootsOrigin) {
    drive.addFile(0, "a", "x");
    // Same scheme, host and port: followed.
    server.addFault("GET", "/api/v1/drive/items",
                    Fault::redirect(302, server.baseURL() + "/api/v1/drive/items?parent=0"));
    EXPECT_EQ(api.list(0, std::nullopt).items.size(), 1u);

    // The origin is compared as written. `localhost` with the server's own port is therefore
    // refused, although it may lead to the same machine. A redirect that is not followed surfaces
    // as a plain 302.
    const std::string elsewhere[] = {
        storage.url("/steal"),                                                        // another host
        "http://localhost:" + std::to_string(server.port()) + "/api/v1/drive/items",  // another host text
    };
    for (const auto& target : elsewhere) {
        server.addFault("GET", "/api/v1/drive/items", Fault::redirect(302, target));
        EXPECT_EQ(errorOf([&] { api.list(0, std::nullopt); }), DriveError::server("HTTP 302")) << target;
    }
    // The storage host saw no request, so the key in the header did not travel there.
    EXPECT_EQ(storage.requests().size(), 0u);
}

// ---------------------------------------------------------------- downloads

TEST_F(DriveAPITest, DownloadLeavesAPrivateFileNamedByANewUUID) {
    const auto id = drive.addFile(0, "a.bin", pattern(5000));
    const auto info = api.downloadInfo(id);
    EXPECT_EQ(info.size, 5000);
    Progress progress(5000);
    const auto file = api.download(info.url, folder.path(), progress);
    EXPECT_EQ(readAll(file), pattern(5000));
    EXPECT_EQ(file.parent_path(), folder.path());
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(file.filename().string().size(), 36u);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(progress.completedUnitCount(), 5000);
    EXPECT_EQ(fileCount(folder.path()), 1u);
}

TEST_F(DriveAPITest, DownloadRetriesAfterWaitsOfTwoFourAndSixSeconds) {
    const auto id = drive.addFile(0, "a.bin", pattern(100));
    const auto url = api.downloadInfo(id).url;
    const auto path = "/objects/" + std::to_string(id);
    // Three failures use up all three waits, 2 + 4 + 6 = 12 seconds, and the fourth attempt
    // succeeds.
    storage.failWith("GET", path, 404, 3);
    Progress progress(100);
    const auto file = withClock<std::filesystem::path>([&] { return api.download(url, folder.path(), progress); }, 3);
    EXPECT_EQ(readAll(file), pattern(100));
    EXPECT_EQ(clock.totalRequestedSleep(), 12s);

    // A fourth failure exhausts the attempts. Even a 404 is retried here, and it ends as a
    // transport error, because it says something about the storage address and not about the drive
    // item.
    storage.failWith("GET", path, 404, 4);
    const auto failure =
        withClock<DriveError>([&] { return errorOf([&] { api.download(url, folder.path(), progress); }); }, 3);
    EXPECT_TRUE(failure.is<DriveError::Transport>());  // never notFound
    EXPECT_EQ(clock.totalRequestedSleep(), 24s);       // no wait after the last failure
    EXPECT_EQ(fileCount(folder.path()), 1u);           // the failed fetch left nothing behind
}

TEST_F(DriveAPITest, DownloadResumesAfterADroppedConnection) {
    const auto id = drive.addFile(0, "a.bin", pattern(300000));
    const auto url = api.downloadInfo(id).url;
    // The connection ends after 100000 bytes. These are kept, so the second request starts at
    // offset 100000. `If-Range` carries the entity tag, which makes the host send the rest only if
    // the object is still the same.
    storage.dropAfter("/objects/" + std::to_string(id), 100000);
    Progress progress(300000);
    const auto file = withClock<std::filesystem::path>([&] { return api.download(url, folder.path(), progress); }, 1);
    EXPECT_EQ(readAll(file), pattern(300000));
    const auto requests = storage.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    EXPECT_EQ(fileCount(folder.path()), 1u);
}

TEST_F(DriveAPITest, DownloadStartsOverWhenTheObjectChanged) {
    const auto id = drive.addFile(0, "a.bin", pattern(300000));
    const auto path = "/objects/" + std::to_string(id);
    const auto url = api.downloadInfo(id).url;
    storage.dropAfter(path, 100000);
    Progress progress(300000);
    // `withClock` does not fit here, because the object has to be replaced while the client is
    // waiting to retry.
    auto future = std::async(std::launch::async, [&] { return api.download(url, folder.path(), progress); });
    ASSERT_TRUE(waitFor([&] { return clock.totalRequestedSleep() >= 2s && clock.sleepers() >= 1; }));
    // Shorter than the first object and made of other bytes, so a leftover of the old download
    // would show in the comparison.
    const std::string replaced(200000, 'z');
    storage.putObject(path, replaced, "\"v2\"");
    clock.advance(2s);
    const auto file = future.get();
    EXPECT_EQ(readAll(file), replaced);  // the 200 to the range request replaced the kept bytes
    EXPECT_EQ(fileCount(folder.path()), 1u);
}

TEST_F(DriveAPITest, DownloadIntoAPartialFileResumesOnlyBytesItsValidatorProves) {
    struct Case {
        const char* name;
        std::size_t keptBytes;
        std::optional<std::string> validator;
        bool asksForTheRest;  // "Range" with "If-Range"
        bool resumes;  // the kept bytes stay, and are told before any new byte
    };
    // The validator lies beside the partial file and decides how the download starts. With a
    // usable tag the rest is asked for by range. Without one the whole object is requested, and
    // the kept bytes stay only if the answer repeats them. A tag ending in a line break cannot go
    // into a header and counts as none. With 300001 bytes kept of a 300000 byte object, the file
    // cannot belong to it and is started over.
    const Case cases[] = {
        {"kept bytes under the object's entity tag", 100000, "\"v1\"", true, true},
        // Asked for again from the first byte: kept only as far as the new answer repeats them.
        {"kept bytes without a validator", 100000, std::nullopt, false, false},
        {"kept bytes of the object without a validator", 100000, std::nullopt, false, true},
        {"kept bytes of an object since replaced", 100000, "\"v0\"", true, false},
        {"a validator no header may carry", 100000, std::string("\"v1\"\n"), false, false},
        {"nothing kept", 0, std::nullopt, false, false},
        // Nothing left to ask for: the last byte is asked for again, under the tag, to prove the rest.
        {"every byte kept under the object's entity tag", 300000, "\"v1\"", true, true},
        {"more bytes kept than the object holds", 300001, "\"v1\"", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto id = drive.addFile(0, "a.bin", pattern(300000));
        const auto partial = folder / (std::to_string(id) + ".partial");
        // A resumable file holds the object's bytes; the others hold bytes that must not survive.
        writeAll(partial, row.resumes ? pattern(row.keptBytes) : std::string(row.keptBytes, 'k'));
        if (row.validator) writeAll(folder / (std::to_string(id) + ".partial.validator"), *row.validator);
        // Records each byte count the client reports, to check where it began and that it does not
        // go back.
        std::vector<std::uint64_t> landed;
        Progress progress(300000);
        api.downloadInto(api.downloadInfo(id).url, partial, progress, {}, 300000,
                         [&](std::uint64_t bytes) { landed.push_back(bytes); });
        EXPECT_EQ(readAll(partial), pattern(300000));
        const auto request = storage.requests().back();
        EXPECT_EQ(request.header("Range").has_value(), row.asksForTheRest);
        ASSERT_FALSE(landed.empty());
        // Told before any new byte.
        EXPECT_EQ(landed.front(), row.resumes ? row.keptBytes : 0u);
        EXPECT_TRUE(std::is_sorted(landed.begin(), landed.end()));
        EXPECT_EQ(landed.back(), 300000u);
        // Whatever was stored before, the file's validator is now the tag of the object just
        // fetched, ready for a later call.
        EXPECT_EQ(readAll(folder / (std::to_string(id) + ".partial.validator")), "\"v1\"");
    }
}

TEST_F(DriveAPITest, DownloadIntoAPartialFileKeepsItsBytesWhenStoppedAndTheNextCallResumes) {
    const auto id = drive.addFile(0, "a.bin", pattern(300000));
    const auto path = "/objects/" + std::to_string(id);
    const auto partial = folder / "a.partial";
    const auto url = api.downloadInfo(id).url;
    // The host sends 100000 bytes and then holds the connection, so the stop comes at a known
    // point in the transfer.
    storage.holdAfter(path, 100000);
    std::atomic<std::uint64_t> landed{0};
    std::stop_source stop;
    Progress progress(300000);
    auto future = std::async(std::launch::async, [&] {
        return errorOf([&] {
            api.downloadInto(url, partial, progress, stop.get_token(), 300000, [&](auto bytes) { landed = bytes; });
        });
    });
    ASSERT_TRUE(waitFor([&] { return landed == 100000; }));
    stop.request_stop();
    EXPECT_TRUE(future.get().is<DriveError::Transport>());
    // Lets the fake host finish the answer it was holding.
    storage.releaseHeld();
    EXPECT_EQ(readAll(partial), pattern(100000));
    EXPECT_EQ(clock.totalRequestedSleep(), 0s);  // a stop is not retried

    // The second call has no stop token and finds the bytes and the tag left by the first, so it
    // asks only for the rest.
    api.downloadInto(url, partial, progress, {}, 300000, [](std::uint64_t) {});
    EXPECT_EQ(readAll(partial), pattern(300000));
    EXPECT_EQ(storage.requests().back().header("Range"), "bytes=100000-");
}

TEST_F(DriveAPITest, ABoundedDownloadIntoAPartialFileTakesOnlyWhatItsBoundAllows) {
    struct Case {
        const char* name;
        bool hostHonoursRanges;
        bool boundLetsTheRestCome;  // after the first 100000 bytes
    };
    const Case cases[] = {
        {"a range, then the rest once the bound allows it", true, true},
        {"a range, and no more when the bound says stop", true, false},
        {"a whole answer to the range, taken on when the bound allows it", false, true},
        {"a whole answer to the range, cut where the bound says stop", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FakeStorageHost host;
        // Such a host answers a range request with the whole object, so the client itself has to
        // stop at the bound.
        if (!row.hostHonoursRanges) host.behave({.ranges = FakeStorageHost::Behaviour::Ranges::ignored});
        host.putObject("/o", pattern(300000));
        const auto partial = folder / (std::string(row.name) + ".partial");
        std::vector<std::uint64_t> asked;
        // The client asks this how far it may go, passing the end it wants. An answer of 100000
        // allows the bytes before that offset, no value means stop, and the largest number lifts
        // the limit.
        const auto bound = [&](std::uint64_t end) -> std::optional<std::uint64_t> {
            asked.push_back(end);
            if (asked.size() == 1) return 100000;
            if (!row.boundLetsTheRestCome) return std::nullopt;
            return UINT64_MAX;
        };
        Progress progress(300000);
        const auto download = [&] {
            api.downloadInto(host.url("/o"), partial, progress, {}, 300000, [](std::uint64_t) {}, bound);
        };
        if (row.boundLetsTheRestCome) {
            download();
            EXPECT_EQ(readAll(partial), pattern(300000));
        } else {
            EXPECT_TRUE(errorOf(download).is<DriveError::Transport>());
            const auto kept = readAll(partial);
            EXPECT_EQ(kept, pattern(kept.size()));
            // With ranges the host sends exactly what was asked for. When it ignores them the
            // transfer is cut on the way, so fewer bytes may have been written, but not more than
            // the bound.
            if (row.hostHonoursRanges) EXPECT_EQ(kept.size(), 100000u);
            else EXPECT_LE(kept.size(), 100000u);
            EXPECT_EQ(readAll(folder / (std::string(row.name) + ".partial.validator")), "\"v1\"");
            EXPECT_EQ(clock.totalRequestedSleep(), 0s);  // a stop is not retried
        }
        const auto requests = host.requests();
        ASSERT_FALSE(requests.empty());
        // The end of a range is inclusive, so a bound of 100000 becomes `0-99999`. With nothing
        // kept yet there is no tag to send along.
        EXPECT_EQ(requests.front().header("Range"), "bytes=0-99999");
        EXPECT_FALSE(requests.front().header("If-Range"));
        if (row.hostHonoursRanges && row.boundLetsTheRestCome) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests.back().header("Range"), "bytes=100000-");
            EXPECT_EQ(requests.back().header("If-Range"), "\"v1\"");
        } else {
            // Either the bound ended the download after the first request, or the whole object
            // came in that one answer.
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

TEST_F(DriveAPITest, StorageAddressesOfOtherSchemesAreRefusedAtOnce) {
    Progress progress(1);
    // The address is checked before anything is sent, for downloads and part uploads alike. Plain
    // `http` to this host is refused too. No wait follows, since another attempt could not change
    // the outcome.
    for (const std::string address : {"file:///etc/passwd", "ftp://storage.example/x", "http://storage.example/x"}) {
        EXPECT_TRUE(errorOf([&] { api.download(address, folder.path(), progress); }).is<DriveError::Transport>());
        EXPECT_TRUE(errorOf([&] { api.putPart("x", address); }).is<DriveError::Transport>());
    }
    // A storage redirect to a refused scheme is not followed either.
    storage.redirect("/bounce", "file:///etc/passwd");
    EXPECT_TRUE(
        errorOf([&] { api.download(storage.url("/bounce"), folder.path(), progress); }).is<DriveError::Transport>());
    EXPECT_EQ(clock.totalRequestedSleep(), 0s);
    EXPECT_EQ(fileCount(folder.path()), 0u);
}

// ---------------------------------------------------------------- uploads

TEST_F(DriveAPITest, ChunkedUploadSendsEightMebibyteChunksAtTheirOffsets) {
    const auto content = pattern(20 * 1024 * 1024);
    writeAll(folder / "big.bin", content);
    Progress progress;
    const auto item = api.upload(folder / "big.bin", 0, "big.bin", progress);
    EXPECT_EQ(drive.uploadedContent(item.id), content);
    std::vector<std::string> offsets;
    for (const auto& request : server.requests()) {
        if (request.path.ends_with("/chunk")) offsets.push_back(request.header("X-Upload-Offset").value_or(""));
    }
    // 20 MiB in chunks of 8 MiB makes two full chunks and a last one of 4 MiB.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "8388608", "16777216"}));
    EXPECT_EQ(progress.totalUnitCount(), 20 * 1024 * 1024);
    EXPECT_EQ(progress.completedUnitCount(), 20 * 1024 * 1024);
    const auto setUp = nlohmann::json::parse(server.requestsTo("POST", "/api/v1/drive/uploads").at(0).body);
    // The fingerprint starts with the file size and a hyphen, nine characters in all.
    EXPECT_EQ(setUp["fp"].get<std::string>().substr(0, 9), "20971520-");
}

TEST_F(DriveAPITest, DirectUploadInEachAddressShape) {
    using Shape = FakeDriveRoutes::PartShape;
    int round = 0;
    // The service may describe the part addresses in three forms, and each has to lead to the same
    // upload. With a part size of 1000, 2500 bytes make parts of 1000, 1000 and 500; the round
    // number gives each file its own size.
    for (const auto shape : {Shape::keyedObject, Shape::entries, Shape::ordered}) {
        drive.setUploadMode("direct", 1000);
        drive.setPartShape(shape);
        const auto content = pattern(2500 + round);
        const auto file = folder / ("f" + std::to_string(round++));
        writeAll(file, content);
        Progress progress;
        const auto item = api.upload(file, 0, file.filename().string(), progress);
        EXPECT_EQ(drive.uploadedContent(item.id), content);
        EXPECT_EQ(progress.completedUnitCount(), static_cast<std::int64_t>(content.size()));
    }
}

TEST_F(DriveAPITest, DirectUploadSendsOnlyTheMissingParts) {
    drive.setUploadMode("direct", 1000);
    const auto content = pattern(2500);
    writeAll(folder / "f", content);
    // Part 2 is already in storage under the id of the first upload. Parts are numbered from 1, so
    // it holds the 1000 bytes from offset 1000, and addresses are requested for parts 1 and 3
    // alone.
    storage.putObject("/uploads/up1/part-2", content.substr(1000, 1000));
    Progress progress;
    const auto item = api.upload(folder / "f", 0, "f", progress);
    EXPECT_EQ(drive.uploadedContent(item.id), content);
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/drive/uploads/up1/urls").at(0).body, R"({"parts":[1,3]})");
    EXPECT_EQ(storage.count("PUT", "/uploads/up1/part-2"), 0u);
}

TEST_F(DriveAPITest, IncompleteRestartsFromTheSetUpAtMostThreeTimes) {
    writeAll(folder / "f", pattern(3000));
    // One refusal costs one more round: two set-ups, and the second completes.
    drive.refuseCompletion(1);
    Progress progress;
    EXPECT_NO_THROW(api.upload(folder / "f", 0, "f", progress));
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/drive/uploads").size(), 2u);

    server.clearLog();
    writeAll(folder / "g", pattern(10));
    // The third refusal is final, and its `incomplete` error reaches the caller after three
    // set-ups.
    drive.refuseCompletion(3);
    EXPECT_EQ(errorOf([&] { api.upload(folder / "g", 0, "g", progress); }), DriveError::server("incomplete"));
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/drive/uploads").size(), 3u);
}

TEST_F(DriveAPITest, ChunkConflictMovesTheOffsetButAStalledOneEnds) {
    writeAll(folder / "f", pattern(5000));
    // The service says it has 0 bytes while the client is sending at offset 0, so nothing has
    // moved. One such answer is tolerated and the chunk is sent again.
    server.addFault("POST", PathMatch::regex(".*/chunk"), Fault::status(409, R"({"error":"offset","received":0})"));
    Progress progress;
    const auto item = api.upload(folder / "f", 0, "f", progress);
    EXPECT_EQ(drive.uploadedContent(item.id), pattern(5000));

    writeAll(folder / "g", pattern(6000));
    // Now every chunk gets that answer. The offset makes no progress, and the upload ends instead
    // of sending the same chunk forever.
    server.addFault("POST", PathMatch::regex(".*/chunk"),
                    Fault::status(409, R"({"error":"offset","received":0})").always());
    EXPECT_EQ(errorOf([&] { api.upload(folder / "g", 0, "g", progress); }), DriveError::badResponse());
    server.clearFaults();
}

TEST_F(DriveAPITest, AFileShorterThanItsSizeEndsTheUpload) {
    writeAll(folder / "f", pattern(100));
    const DriveAPI::OpenFile file(folder / "f");
    DriveUploadInit answer;
    answer.id = "u1";
    Progress progress;
    // The size passed in is 200 but the file holds 100 bytes. The read comes up short before the
    // first chunk goes out, so the service receives nothing of it.
    EXPECT_THROW(api.uploadChunks(answer, file, 200, progress), std::filesystem::filesystem_error);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DriveAPITest, ACancelledUploadSendsNothing) {
    writeAll(folder / "f", pattern(100));
    std::stop_source stop;
    stop.request_stop();
    Progress progress;
    // The stop is noticed before the set-up request, so no upload is opened on the service.
    EXPECT_TRUE(
        errorOf([&] { api.upload(folder / "f", 0, "f", progress, stop.get_token()); }).is<DriveError::Transport>());
    EXPECT_TRUE(server.requests().empty());
}
