// A symbolic link to a file inside a chosen folder, sent by the engine: the
// target's bytes under the link's name, also by the next run, which reopens
// the target through the link's bookmark; a link changed or removed in
// between fails like a missing file instead of sending something else.

#include "Tarvolin/Transfers/PendingTransfersFile.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/TransferService.h"
#include "tests/transfers/TransferTestEnvironment.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace transfertests {
namespace {

using namespace tarvolin;
namespace fs = std::filesystem;

struct RestartCase {
    const char* name;
    std::function<void(const fs::path& link, const fs::path& other)> betweenRuns;
    std::optional<std::string> failure;  // none: the target's bytes are sent
};

class LinkedFileAfterARestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(LinkedFileAfterARestart, SendsTheTargetUnderTheLinksNameOrFailsLikeAMissingFile) {
    Environment env;
    env.service.setChunkSize(8192);
    auto target = env.writeFile("target.bin", 20 * 1024, 3);
    auto other = env.writeFile("other.bin", 20 * 1024, 4);
    auto folder = env.folder / "Dossier";
    fs::create_directories(folder);
    fs::create_symlink(target, folder / "lien.bin");

    auto expansion = TransferFileEntry::expand(folder);
    ASSERT_EQ(expansion.entries.size(), 1u);
    const auto& entry = expansion.entries[0];
    EXPECT_EQ(entry.name, "lien.bin");
    EXPECT_EQ(entry.relativeDirectory, "Dossier");
    TransferDraft draft;
    draft.files = expansion.entries;

    // The first run created the transfer and recorded it, then the program stopped.
    auto created = env.api.createTransfer(TransferService::makeRequest(draft));
    PersistedTransfer record{Uuid::random(),
                             created.id,
                             created.token,
                             created.url,
                             created.chunkSize,
                             {{created.files[0].id, entry.name, entry.size, entry.relativeDirectory, entry.rootBookmark,
                               entry.pathWithinRoot, 0, false}},
                             false};
    PendingTransfersFile(env.pendingFile()).save({{record.localId, record}});
    GetParam().betweenRuns(folder / "lien.bin", other);

    RecordingSink sink;
    TransferService engine(env.api, env.clock, env.pendingFile());
    std::jthread run([&] { engine.resume(record.localId, sink); });
    env.driveClockUntil([&] { return sink.ended(record.localId); });

    auto last = sink.states(record.localId).back();
    EXPECT_EQ(env.service.transfer(created.id)->files.at(0).name, "lien.bin");
    if (GetParam().failure) {
        EXPECT_EQ(last, TransferUploadState{TransferUploadState::Failed{*GetParam().failure}});
        EXPECT_EQ(env.service.receivedSize(created.id, created.files[0].id), 0);
    } else {
        EXPECT_EQ(last, TransferUploadState{TransferUploadState::Completed{created.url}});
        EXPECT_EQ(env.service.receivedBytes(created.id, created.files[0].id), readWholeFile(target));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkedFileAfterARestart,
    ::testing::Values(RestartCase{"Unchanged", [](const fs::path&, const fs::path&) {}, std::nullopt},
                      RestartCase{"PointedElsewhere",
                                  [](const fs::path& link, const fs::path& other) {
                                      fs::remove(link);
                                      fs::create_symlink(other, link);
                                  },
                                  "Le fichier « lien.bin » a été déplacé ou remplacé."},
                      RestartCase{"Removed", [](const fs::path& link, const fs::path&) { fs::remove(link); },
                                  "Le fichier « lien.bin » est introuvable."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transfertests
