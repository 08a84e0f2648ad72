// The download that the readers of one item version share: a fetch takes its
// lead and then waits for a reader that streams the file; with nobody wanting
// more it stops, keeps its bytes and is resumed by a read past them; the last
// reader leaving while it is held back ends it; a wait for the end wants it all;
// a read before the first fetch starts none of its own; a fetch whose bytes go
// back says so at once and every later read fails.

#include "Platform/FileProvider/Host/HostDownload.h"
#include "Platform/Files/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace drivehost {

namespace {

namespace fp = platform::fileprovider;
using namespace std::chrono_literals;
using testsupport::waitFor;

constexpr auto lead = fp::HostDownload::leadBytes;

// The fetches a download starts, as the extension receives them.
class Fetches {
public:
    fp::HostDownload::Fetcher fetcher() {
        return [this](fp::ReplicatedExtension::ContentsTarget target, std::function<void(int)> ended) {
            std::lock_guard lock(mutex_);
            targets_.push_back(std::move(target));
            ends_.push_back(std::move(ended));
            return std::make_shared<fp::Progress>(1);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return targets_.size();
    }
    fp::ReplicatedExtension::ContentsTarget target(std::size_t index) {
        std::lock_guard lock(mutex_);
        return targets_.at(index);
    }
    void end(std::size_t index, int error) {
        std::function<void(int)> ended;
        {
            std::lock_guard lock(mutex_);
            ended = ends_.at(index);
        }
        ended(error);
    }

private:
    std::mutex mutex_;
    std::vector<fp::ReplicatedExtension::ContentsTarget> targets_;
    std::vector<std::function<void(int)>> ends_;
};

class HostDownloadTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    Fetches fetches;
    std::shared_ptr<fp::HostDownload> download;

    // A download with one reader, its first fetch started and its lead landed.
    void startWithLeadLanded() {
        download = std::make_shared<fp::HostDownload>(temp / "item.partial", fetches.fetcher());
        download->addReader();
        download->start();
        ASSERT_EQ(fetches.count(), 1u);
        EXPECT_EQ(fetches.target(0).bound(1), lead);  // at once: no reader has to ask for the first bytes
        fetches.target(0).landed(lead);
    }
};

TEST_F(HostDownloadTest, AFetchTakesItsLeadThenWaitsForAReaderThatStreamsTheFile) {
    startWithLeadLanded();
    auto more = std::async(std::launch::async, [&] { return fetches.target(0).bound(lead + 1); });
    // A read within what landed, as `head` makes, is served and wants nothing more.
    ASSERT_EQ(download->beginRead(65536, 5s), 0);
    download->endRead();
    auto streaming = std::async(std::launch::async, [&] { return download->beginRead(lead + 65536, 5s); });
    EXPECT_EQ(more.get(), UINT64_MAX);
    fetches.target(0).landed(lead + 65536);
    EXPECT_EQ(streaming.get(), 0);
    download->endRead();
    EXPECT_EQ(fetches.count(), 1u);
}

TEST_F(HostDownloadTest, NobodyWantingMoreStopsTheFetchAndAReadPastItsBytesResumesIt) {
    startWithLeadLanded();
    EXPECT_EQ(fetches.target(0).bound(lead + 1), std::nullopt);  // after idleStop without a read
    fetches.end(0, ECANCELED);
    EXPECT_FALSE(download->hasEnded());

    auto read = std::async(std::launch::async, [&] { return download->beginRead(lead + 4096, 5s); });
    ASSERT_TRUE(waitFor([&] { return fetches.count() == 2; }));
    EXPECT_EQ(fetches.target(1).bound(lead + 1), UINT64_MAX);
    fetches.target(1).landed(lead);  // resumed: the kept bytes stand
    fetches.target(1).landed(lead + 4096);
    EXPECT_EQ(read.get(), 0);
    download->endRead();
}

TEST_F(HostDownloadTest, TheLastReaderLeavingWhileTheFetchIsHeldBackEndsTheDownload) {
    startWithLeadLanded();
    EXPECT_EQ(fetches.target(0).bound(lead + 1), std::nullopt);
    fetches.end(0, ECANCELED);
    download->removeReader();
    EXPECT_TRUE(download->hasEnded());
    EXPECT_EQ(download->beginRead(lead + 1, 1s), EIO);
    EXPECT_EQ(fetches.count(), 1u);
}

TEST_F(HostDownloadTest, AFetchWhosePartialFileTheStoreDroppedStillServesItsReaders) {
    // A newer version of the item dropped the partial file while the fetch wrote it (through
    // its open descriptor, as the readers read it): they are served what landed.
    startWithLeadLanded();  // the whole file: its lead
    fetches.end(0, 0);
    ASSERT_FALSE(std::filesystem::exists(temp / "item.partial"));
    EXPECT_EQ(download->beginRead(lead, 1s), 0);
    download->endRead();
    EXPECT_TRUE(download->hasEnded());
}

TEST_F(HostDownloadTest, AWaitForTheEndWantsTheWholeFile) {
    startWithLeadLanded();
    auto whole = std::async(std::launch::async, [&] { return download->waitEnded(5s); });
    EXPECT_EQ(fetches.target(0).bound(lead + 1), UINT64_MAX);
    fetches.target(0).landed(2 * lead);
    platform::files::writeAtomically(temp / "item.partial", std::string(2 * lead, 'x'));
    fetches.end(0, 0);
    EXPECT_EQ(whole.get(), 0);
    EXPECT_TRUE(std::filesystem::exists(temp / "item"));  // marked whole
    EXPECT_FALSE(std::filesystem::exists(temp / "item.partial"));
}

TEST_F(HostDownloadTest, AReadBeforeTheFirstFetchWaitsForItAndStartsNoneOfItsOwn) {
    download = std::make_shared<fp::HostDownload>(temp / "item.partial", fetches.fetcher());
    download->addReader();
    EXPECT_EQ(download->beginRead(4096, 10ms), ETIMEDOUT);  // nothing landed, and no fetch started for it
    EXPECT_EQ(fetches.count(), 0u);
    download->start();
    fetches.target(0).landed(4096);
    EXPECT_EQ(download->beginRead(4096, 5s), 0);
    download->endRead();
    EXPECT_EQ(fetches.count(), 1u);
}

TEST_F(HostDownloadTest, AFetchWhoseBytesGoBackSaysSoAtOnceAndEveryLaterReadFails) {
    int told = 0;
    download = std::make_shared<fp::HostDownload>(temp / "item.partial", fetches.fetcher(), [&] { ++told; });
    download->addReader();
    download->start();
    fetches.target(0).landed(lead);
    ASSERT_EQ(download->beginRead(4096, 5s), 0);
    download->endRead();
    fetches.target(0).landed(100);  // the stored object changed under bytes a reader may have taken
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(download->hasStartedOver());
    fetches.target(0).landed(lead);
    EXPECT_EQ(download->beginRead(4096, 5s), EIO);
}

}  // namespace

}  // namespace drivehost
