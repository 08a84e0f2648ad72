#include "Vennacor/DriveDownloadWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <semaphore>
#include <semaphore.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vennacor::DriveDownloadWriter;

namespace {

// Whether thread `tid` of this process sleeps in a futex wait with no time-out: a condition variable's plain
// wait, not the writer's short gathering wait.
bool inUntimedWait(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number, first, second, timeout;
    file >> number >> first >> second >> timeout;
    return number == std::to_string(SYS_futex) && timeout == "0x0";
}

// A thread parked by a signal, on the spot, until let go.
sem_t parked;
sem_t letGo;
void park(int) {
    sem_post(&parked);
    while (sem_wait(&letGo) != 0) {}
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace

// The download thread waits for room in the writer's ring while the writer's thread is held in a report;
// the writer's thread, left alone meanwhile, takes what waits by itself. The waiting piece must reach the
// file once, and the ends reported must only grow (a report at 0 reads as the object starting over).
TEST(DriveDownloadWriterTest, APieceWaitingForRoomIsWrittenOnceAndNoReportGoesBack) {
    testsupport::TempDir temp;
    const auto path = temp / "contents";
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);

    const std::string first = "a";
    const std::string large(DriveDownloadWriter::ringBytes + DriveDownloadWriter::batchBytes, 'b');
    const std::string gathering(10, 'c');
    const std::string last(2 * DriveDownloadWriter::batchBytes, 'd');
    const std::uint64_t largeEnd = first.size() + large.size();
    const std::uint64_t end = largeEnd + gathering.size() + last.size();

    std::mutex mutex;
    std::vector<std::uint64_t> reports;
    std::atomic<pid_t> writerThread{0};
    std::binary_semaphore writerHeld{0};
    std::atomic<bool> writerStopped{false};
    std::atomic<pid_t> downloadThread{0};
    {
        DriveDownloadWriter writer(descriptor, [&](std::uint64_t landed) {
            {
                std::lock_guard lock(mutex);
                reports.push_back(landed);
            }
            // The first piece the writer's thread takes (the caller writes the first of all) keeps its room
            // until this returns: the ring fills and the download thread waits.
            if (landed == first.size() || writerThread) return;
            writerThread = static_cast<pid_t>(::gettid());
            writerStopped = true;
            writerHeld.acquire();
        });
        const auto reported = [&](std::uint64_t value) {
            std::lock_guard lock(mutex);
            return std::find(reports.begin(), reports.end(), value) != reports.end();
        };

        std::thread download([&] {
            downloadThread = static_cast<pid_t>(::gettid());
            EXPECT_EQ(writer.write(first, 0), 0);
            EXPECT_EQ(writer.write(large, first.size()), 0);  // waits for room
            EXPECT_EQ(writer.write(gathering, largeEnd), 0);
            EXPECT_EQ(writer.write(last, largeEnd + gathering.size()), 0);
            EXPECT_EQ(writer.flush(), 0);
        });
        ASSERT_TRUE(
            testsupport::waitFor([&] { return writerStopped && downloadThread && inUntimedWait(downloadThread); },
                                 std::chrono::seconds(30)));

        // The download thread is kept from waking while the writer's thread goes on alone.
        ASSERT_EQ(sem_init(&parked, 0, 0), 0);
        ASSERT_EQ(sem_init(&letGo, 0, 0), 0);
        struct sigaction action {}, previous{};
        action.sa_handler = park;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
        ASSERT_EQ(pthread_kill(download.native_handle(), SIGUSR2), 0);
        while (sem_wait(&parked) != 0) {}
        writerHeld.release();
        // It writes what it finds in the ring, then finds nothing and waits.
        EXPECT_TRUE(testsupport::waitFor([&] { return reported(end) || inUntimedWait(writerThread); },
                                         std::chrono::seconds(30)));
        sem_post(&letGo);
        download.join();
        sigaction(SIGUSR2, &previous, nullptr);
        sem_destroy(&parked);
        sem_destroy(&letGo);
    }
    ::close(descriptor);

    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << "a report went back";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), end);
    const auto written = readAll(path);
    ASSERT_EQ(written.size(), end);
    EXPECT_TRUE(written == first + large + gathering + last);
}

// A reader waits for bytes the download thread gave past a body's head: fewer than a batch, and no flush after
// them, land all the same.
TEST(DriveDownloadWriterTest, BytesFewerThanABatchLandWithoutAFlush) {
    testsupport::TempDir temp;
    const auto path = temp / "contents";
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    std::atomic<std::uint64_t> landed{0};
    {
        DriveDownloadWriter writer(descriptor, [&](std::uint64_t end) { landed = end; });
        const std::string head(DriveDownloadWriter::batchBytes, 'h'), more(16384, 'm');
        ASSERT_EQ(writer.write(head, 0), 0);
        EXPECT_EQ(landed, head.size());  // the head of a body lands at once
        ASSERT_EQ(writer.write(more, head.size()), 0);
        EXPECT_TRUE(
            testsupport::waitFor([&] { return landed == head.size() + more.size(); }, std::chrono::seconds(30)));
        EXPECT_EQ(readAll(path), head + more);
    }
    ::close(descriptor);
}
