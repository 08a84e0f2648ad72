#include "Platform/Files/WriteBehind.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

using platform::files::WriteBehind;

// The owner's state and what reached "the disk", as the owner's write records it.
struct Owner {
    std::mutex mutex;
    int state = 0;
    std::vector<int> written;

    void change(WriteBehind& writer) {
        {
            std::lock_guard lock(mutex);
            ++state;
        }
        writer.changed();
    }
    void write() {
        std::lock_guard lock(mutex);
        written.push_back(state);
    }
    int last() {
        std::lock_guard lock(mutex);
        return written.empty() ? 0 : written.back();
    }
};

TEST(WriteBehind, WritesTheNewestStateBehindTheChanges) {
    Owner owner;
    WriteBehind writer([&] { owner.write(); });
    for (int index = 0; index < 100; ++index) owner.change(writer);
    EXPECT_TRUE(testsupport::waitFor([&] { return owner.last() == 100; }));
    std::lock_guard lock(owner.mutex);
    EXPECT_TRUE(std::is_sorted(owner.written.begin(), owner.written.end()));  // never a stale state after a newer one
}

TEST(WriteBehind, WriteNowWritesOnlyWhatIsNotWrittenYet) {
    Owner owner;
    WriteBehind writer([&] { owner.write(); }, std::chrono::hours(1));
    writer.writeNow();
    EXPECT_TRUE(owner.written.empty());  // nothing changed
    owner.change(writer);
    writer.writeNow();
    EXPECT_EQ(owner.last(), 1);
    const auto writes = [&] {
        std::lock_guard lock(owner.mutex);
        return owner.written.size();
    }();
    writer.writeNow();
    std::lock_guard lock(owner.mutex);
    EXPECT_EQ(owner.written.size(), writes);
}

TEST(WriteBehind, DestructionWritesWhatIsLeft) {
    Owner owner;
    {
        // A long interval holds the thread back after its first write.
        WriteBehind writer([&] { owner.write(); }, std::chrono::hours(1));
        owner.change(writer);
        EXPECT_TRUE(testsupport::waitFor([&] { return owner.last() == 1; }));
        owner.change(writer);
        owner.change(writer);
    }
    EXPECT_EQ(owner.last(), 3);
}

TEST(WriteBehind, AFailedWriteIsTriedAgainUntilItSucceeds) {
    struct Case {
        const char* name;
        int failures;     // writes that fail before one succeeds
        bool byWriteNow;  // a caller asks again, rather than the thread retrying alone
    };
    for (const auto& [name, failures, byWriteNow] :
         {Case{"retried by the thread", 3, false}, Case{"retried by the next writeNow", 1, true}}) {
        Owner owner;
        std::mutex mutex;
        int attempts = 0;
        const auto write = [&] {
            {
                std::lock_guard lock(mutex);
                if (attempts++ < failures) return false;
            }
            owner.write();
            return true;
        };
        // The thread's retry waits an hour when the caller retries, a millisecond otherwise.
        WriteBehind writer(std::function<bool()>(write), std::chrono::hours(1),
                           byWriteNow ? std::chrono::hours(1) : std::chrono::milliseconds(1));
        owner.change(writer);
        if (byWriteNow) {
            ASSERT_TRUE(testsupport::waitFor([&] {
                std::lock_guard lock(mutex);
                return attempts == 1;
            })) << name;
            EXPECT_TRUE(writer.writeNow()) << name;  // not skipped: the failed version is still unwritten
            EXPECT_EQ(owner.last(), 1) << name;
        } else {
            EXPECT_TRUE(testsupport::waitFor([&] { return owner.last() == 1; })) << name;
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(attempts, failures + 1) << name;
    }
}

// The caller learns whether its change reached the disk: a failure is never passed off as written.
TEST(WriteBehind, WriteNowSaysWhetherTheChangesAreWritten) {
    bool disk = false;  // whether writes succeed; read on both threads only under `mutex`
    std::mutex mutex;
    const auto write = [&] {
        std::lock_guard lock(mutex);
        return disk;
    };
    WriteBehind writer(std::function<bool()>(write), std::chrono::hours(1), std::chrono::hours(1));
    EXPECT_TRUE(writer.writeNow()) << "nothing changed: nothing to write";
    writer.changed();
    EXPECT_FALSE(writer.writeNow()) << "the write failed";
    EXPECT_FALSE(writer.writeNow()) << "still unwritten";
    {
        std::lock_guard lock(mutex);
        disk = true;
    }
    EXPECT_TRUE(writer.writeNow()) << "written at last";
    writer.changed();
    EXPECT_TRUE(writer.writeNow());
}

}  // namespace
