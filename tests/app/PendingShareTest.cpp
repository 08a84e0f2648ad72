// The pending-share record on its named pasteboard: what gives a record, what
// gives nothing, that the pasteboard is cleared once data was found, and that
// of two concurrent readers only one gets the record.

#include "Contract/TarvolinContract.h"
#include "Platform/Files/Files.h"
#include "Platform/Pasteboard/NamedPasteboard.h"
#include "Tarvolin/App/PendingShareRequest.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::pasteboard::NamedPasteboard;
using tarvolin::PendingShareRequest;

const std::string type(PendingShareRequest::pasteboardType);
// One complete file entry. It has to end in its closing brace: the "ExtraKeysAreIgnored" case cuts
// that last character off, adds a key and closes the object again.
const std::string fileEntry = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","rootBookmark":{"data":"Ym9va21hcms="},)"
                              R"("pathWithinRoot":"","name":"a.txt","size":3})";

struct ShareCase {
    const char* name;
    std::optional<std::string> record;  // written under the record's type; nullopt: nothing
    bool otherType = false;             // something else under another type too
    bool expectRecord = false;
    bool expectOtherKept = false;
};

class PendingShareTest : public ::testing::TestWithParam<ShareCase> {
protected:
    // The folder and the board are built from the temporary folder, so it has to be declared
    // before them.
    testsupport::TempDir temp;
    std::filesystem::path folder = temp / "pasteboards";
    NamedPasteboard board = PendingShareRequest::pasteboard(folder);
};

TEST_P(PendingShareTest, ConsumesOnce) {
    const auto& param = GetParam();
    if (param.record) board.setData(type, *param.record);
    // A second type on the same board shows how far the clearing goes: it survives when there was
    // no record, and goes with the record when there was one, even one that does not decode.
    if (param.otherType) board.setData("public.utf8-plain-text", "kept");
    auto request = PendingShareRequest::consume(board);
    EXPECT_EQ(request.has_value(), param.expectRecord);
    // Holds for every case: a record that cannot be decoded is removed too, so it is not met again
    // at the next call.
    EXPECT_FALSE(board.hasData(type));
    EXPECT_EQ(board.hasData("public.utf8-plain-text"), param.expectOtherKept);
    EXPECT_FALSE(PendingShareRequest::consume(board).has_value()) << "a second call gives nothing";
}

// A missing message, recipients or rootBookmark refuses the whole record, with no default put in
// its place, while an empty list or text is a value like any other. Unknown keys are passed over,
// both in a file entry and in the record.
INSTANTIATE_TEST_SUITE_P(
    Records, PendingShareTest,
    ::testing::Values(
        ShareCase{"Empty", std::nullopt, false, false, false},
        ShareCase{"OtherTypesOnlyAreKept", std::nullopt, true, false, true},
        ShareCase{"ARecordIsTakenAndThePasteboardCleared",
                  R"({"files":[)" + fileEntry + R"(],"mode":"email","recipients":["a@b.fr"],"message":"Bonjour"})",
                  true, true, false},
        ShareCase{"AnUnknownModeGivesNothingAndClears", R"({"files":[],"mode":"fax","recipients":[],"message":""})",
                  true, false, false},
        ShareCase{"NoMessageGivesNothing", R"({"files":[],"mode":"link","recipients":[]})", false, false, false},
        ShareCase{"NoRecipientsGivesNothing", R"({"files":[],"mode":"link","message":""})", false, false, false},
        ShareCase{"EmptyFilesDecode", R"({"files":[],"mode":"link","recipients":[],"message":""})", false, true, false},
        ShareCase{"ExtraKeysAreIgnored",
                  R"({"files":[)" + fileEntry.substr(0, fileEntry.size() - 1) +
                      R"(,"extra":1}],"mode":"link","recipients":[],"message":"","more":true})",
                  false, true, false},
        ShareCase{"AFileEntryMissingAKeyGivesNothing",
                  R"({"files":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"a","size":1,"pathWithinRoot":""}],)"
                  R"("mode":"link","recipients":[],"message":""})",
                  false, false, false},
        ShareCase{"NotJSONGivesNothing", std::string("not json"), false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PendingShare, TheDecodedRecordHoldsItsFourFields) {
    testsupport::TempDir temp;
    auto board = PendingShareRequest::pasteboard(temp / "p");
    board.setData(type,
                  R"({"files":[)" + fileEntry + R"(],"mode":"email","recipients":["a@b.fr"],"message":"Bonjour"})");
    auto request = PendingShareRequest::consume(board);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->files.size(), 1u);
    EXPECT_EQ(request->files[0].name, "a.txt");
    // The entry's pathWithinRoot is "", which decodes to no folder at all and not to an empty one.
    EXPECT_FALSE(request->files[0].relativeDirectory.has_value());
    EXPECT_EQ(request->mode, tarvolin::TransferMode::email);
    EXPECT_EQ(request->recipients, std::vector<std::string>{"a@b.fr"});
    EXPECT_EQ(request->message, "Bonjour");
    // The writer's form: the keys in order, decoding to the same record.
    EXPECT_EQ(request->encode().rfind(R"({"files":)", 0), 0u);
    // The first consume emptied the board, so what the next one returns can only come from this
    // encoded text. Comparing it with the optional also requires that there is a record.
    board.setData(type, request->encode());
    EXPECT_EQ(PendingShareRequest::consume(board), request);
}

TEST(PendingShare, TheFilesArePrivate) {
    testsupport::TempDir temp;
    auto board = PendingShareRequest::pasteboard(temp / "p");
    // The content does not matter here: the call is made for the folder and the file it leaves
    // behind.
    board.setData(type, "{}");
    // Masked with all nine permission bits and compared as a whole: the folder must be exactly
    // 0700 and the file below exactly 0600, so a single bit for the group or others fails the
    // test.
    EXPECT_EQ(std::filesystem::status(temp / "p").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(board.fileFor(type)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PendingShare, ALinkOrAnOversizedRecordGivesNothingAndIsRemoved) {
    testsupport::TempDir temp;
    auto board = PendingShareRequest::pasteboard(temp / "p");
    // Written first so that the folder exists and the board names its own file; a link then takes
    // that file's place.
    board.setData(type, "{}");
    std::filesystem::remove(board.fileFor(type));
    // The target holds a record that decodes elsewhere in these tests, so getting nothing is due
    // to the link and not to the content.
    platform::files::writeAtomically(temp / "target", R"({"files":[],"mode":"link","recipients":[],"message":""})");
    std::filesystem::create_symlink(temp / "target", board.fileFor(type));
    EXPECT_FALSE(PendingShareRequest::consume(board));
    // symlink_status asks about the link itself and does not follow it to the target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(board.fileFor(type))));
    EXPECT_TRUE(std::filesystem::exists(temp / "target")) << "the link's target is left alone";

    // The same board with a size limit of 16: the record below is 55 characters long and would
    // decode under the ordinary limit.
    NamedPasteboard small(temp / "p", std::string(PendingShareRequest::pasteboardName), 16);
    small.setData(type, R"({"files":[],"mode":"link","recipients":[],"message":""})");
    EXPECT_FALSE(PendingShareRequest::consume(small));
    EXPECT_FALSE(small.hasData(type));
    // Counts what is left in the folder, the empty braces being the end iterator: neither the
    // record nor a working copy of it may stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "p"), {}), 0);
}

TEST(PendingShare, OfTwoConcurrentReadersOnlyOneGetsTheRecord) {
    testsupport::TempDir temp;
    const std::string record = R"({"files":[],"mode":"link","recipients":[],"message":"x"})";
    // One round could pass by luck of timing, so the race is run fifty times on the same folder,
    // which each round has to leave empty for the next.
    for (int round = 0; round < 50; ++round) {
        auto board = PendingShareRequest::pasteboard(temp / "p");
        board.setData(type, record);
        std::atomic<int> got{0};
        std::atomic<bool> go{false};
        auto reader = [&] {
            // Each reader opens a board of its own, as two programs would, so what keeps them
            // apart has to be in the folder and not in a shared object.
            auto mine = PendingShareRequest::pasteboard(temp / "p");
            while (!go.load()) std::this_thread::yield();
            if (PendingShareRequest::consume(mine)) ++got;
        };
        std::thread first(reader), second(reader);
        // Both threads spin until this is set, so that they reach consume at nearly the same
        // moment; otherwise the first could be done before the second had started.
        go = true;
        first.join();
        second.join();
        // 0 would mean that the record was lost between the two readers, 2 that it was given out
        // twice.
        ASSERT_EQ(got.load(), 1) << "round " << round;
    }
    // And across processes: the child and the parent race for one record.
    auto board = PendingShareRequest::pasteboard(temp / "p");
    board.setData(type, record);
    pid_t child = fork();
    // The child tells its result by its exit status, 1 for the record. _exit ends it on the spot,
    // so the temporary folder's destructor and the rest of the test run are left to the parent.
    if (child == 0) _exit(PendingShareRequest::consume(board) ? 1 : 0);
    bool mine = PendingShareRequest::consume(board).has_value();
    int status = 0;
    waitpid(child, &status, 0);
    // The parent's 0 or 1 plus the child's 0 or 1: exactly one of them got the record.
    EXPECT_EQ(int(mine) + WEXITSTATUS(status), 1);
}

// Sets an environment variable (or unsets it, for nullopt) until it goes away.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied before the change, since the pointer from getenv may not outlast a setenv of the
        // same name. No copy means that the variable was not set, and the destructor then unsets
        // it again.
        if (const char* previous = std::getenv(name)) previous_ = previous;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
    // A copy would put the old value back a second time, perhaps in the middle of another test's
    // change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the object; the callers pass literals.
    const char* name_;
    std::optional<std::string> previous_;
};

struct RuntimeFolderCase {
    const char* name;
    std::optional<std::string> runtimeDir;  // under the test's folder; nullopt: unset
    bool runtimeDirRelative = false;        // given as it is, a relative path, which the XDG rules ignore
    std::string temporaryDir = ".";         // under the test's folder
    bool fallbackIsAFile = false;           // "tarvolin-<uid>" in the temporary folder is a plain file
    bool recordWaits = false;
};

class PendingShareWithoutRuntimeFolder : public ::testing::TestWithParam<RuntimeFolderCase> {};

// The reader runs on the GUI thread: a missing runtime folder means no record, never an exception.
TEST_P(PendingShareWithoutRuntimeFolder, GivesNothingAndNeverThrows) {
    const auto& param = GetParam();
    testsupport::TempDir temp;
    std::optional<std::string> runtimeDir;
    // "gone/run" becomes a full path inside the temporary folder, while "relative" goes into the
    // variable unchanged.
    if (param.runtimeDir)
        runtimeDir = param.runtimeDirRelative ? *param.runtimeDir : (temp / *param.runtimeDir).string();
    // A plain file under the very name the fallback folder would have, so that folder can be
    // neither opened nor created.
    if (param.fallbackIsAFile)
        platform::files::writeAtomically(
            temp / (std::string(contract::runtimeFolderFallback) + "-" + std::to_string(::getuid())), "not a folder");
    // The temporary folder was made above, before TMPDIR changes, and is removed after both
    // variables are back, since locals go in reverse order.
    ScopedVariable runtime("XDG_RUNTIME_DIR", runtimeDir);
    ScopedVariable temporary("TMPDIR", (temp / param.temporaryDir).string());
    // Written only once the variables are set: defaultFolder then leads to the same place where
    // the consume below, called without a folder, will look.
    if (param.recordWaits)
        PendingShareRequest::pasteboard(PendingShareRequest::defaultFolder())
            .setData(type, R"({"files":[],"mode":"link","recipients":[],"message":"waiting"})");

    // Declared outside the macro so that the result can still be examined after it.
    std::optional<PendingShareRequest> request;
    EXPECT_NO_THROW(request = PendingShareRequest::consume());
    EXPECT_EQ(request.has_value(), param.recordWaits);
    if (request) {
        EXPECT_EQ(request->message, "waiting");
    }
    // Only with an absolute folder that nothing has written to does its absence say something
    // about the reader; where a record waits, the writer above made the folder.
    if (runtimeDir && !param.runtimeDirRelative && !param.recordWaits) {
        EXPECT_FALSE(std::filesystem::exists(*runtimeDir)) << "a reader creates no folder";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, PendingShareWithoutRuntimeFolder,
    ::testing::Values(RuntimeFolderCase{"NoRuntimeDirAndNoTemporaryFolder", std::nullopt, false, "missing"},
                      RuntimeFolderCase{"ARelativeRuntimeDirAndNoTemporaryFolder", "relative", true, "missing"},
                      RuntimeFolderCase{"NoRuntimeDirAndTheFallbackIsAFile", std::nullopt, false, ".", true},
                      RuntimeFolderCase{"ARuntimeDirThatIsGone", "gone/run"},
                      RuntimeFolderCase{"ARecordInTheRuntimeDirIsTaken", "run", false, ".", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
