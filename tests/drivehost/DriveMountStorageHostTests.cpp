
// Reads through the mount give exactly what the storage host holds, whatever
// it does with validators, ranges and the end of its bodies: files of every
// size around the first megabyte read whole, eight readers of one large file
// at once, an object replaced between two requests (one object whole, never
// bytes of two), a connection closed in the middle of a body. Hosts that take
// the mount down no other path are left out: an entity tag alone (it is read
// before a date), Accept-Ranges: none (a 200 to a range is read the same).

#include "tests/drivehost/DriveStorageHostVariants.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <latch>
#include <unistd.h>
#include <vector>

namespace drivehost {

namespace {

const StorageHostVariant variants[] = {
    {"EntityTagAndDate", {}},
    {"DateOnly", {.validators = Validators::lastModifiedOnly}},
    // A date too recent to tell two versions apart.
    {"DateOnlyJustStored", {.validators = Validators::lastModifiedOnly, .objectAge = std::chrono::seconds(0)}},
    {"NoValidators", {.validators = Validators::none}},
    {"RangesIgnored", {.ranges = Ranges::ignored}},
    {"RangesRefused", {.ranges = Ranges::refused}},
    {"BodiesEndedByTheConnectionNoValidators", {.validators = Validators::none, .closeDelimited = true}},
};

struct Read {
    int error = 0;  // of the open or of a read
    std::size_t size = 0;
    std::string digest;  // of the bytes read
};

// Reads a file from its start to its end, as cat does, or its first `most` bytes; stops at the first error.
Read readFile(const std::filesystem::path& path, std::size_t most = SIZE_MAX) {
    Read read;
    const platform::files::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return {errno, 0, {}};
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<char> buffer(128 * 1024);
    while (read.size < most) {
        const auto got = ::read(file.get(), buffer.data(), std::min(buffer.size(), most - read.size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) read.error = errno;
        if (got <= 0) break;
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer.data()), got);
        read.size += static_cast<std::size_t>(got);
    }
    read.digest = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return read;
}

class DriveMountStorageHostTest : public StorageHostMountTest {
protected:
    void expectWhole(const std::string& name, const std::string& content) {
        expectWhole(name, content.size(), sha256(content));
    }
    void expectWhole(const std::string& name, std::size_t size, const std::string& digest) {
        const auto read = readFile(mount / name);
        EXPECT_EQ(read.error, 0) << name << ": " << std::strerror(read.error);
        EXPECT_EQ(read.size, size) << name;
        EXPECT_EQ(read.digest, digest) << name;
    }
};

TEST_P(DriveMountStorageHostTest, FilesOfEverySizeAreReadWholeTheLargestByEightReadersAtOnce) {
    const std::size_t sizes[] = {0, megabyte - 1, megabyte + 1, 3 * megabyte};
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto size : sizes) {
        files.emplace_back("size-" + std::to_string(size) + ".bin", contentOf(size, static_cast<int>(files.size())));
        drive.addFile(0, files.back().first, files.back().second);
    }
    const auto large = contentOf(20 * megabyte, 9);
    drive.addFile(0, "large.bin", large);
    for (const auto& [name, content] : files) expectWhole(name, content);

    std::latch ready(8);
    std::vector<std::future<Read>> readers;
    for (int reader = 0; reader < 8; ++reader) {
        readers.push_back(std::async(std::launch::async, [&] {
            ready.arrive_and_wait();
            return readFile(mount / "large.bin");
        }));
    }
    const auto digest = sha256(large);
    for (auto& reader : readers) {
        const auto read = reader.get();
        EXPECT_EQ(read.error, 0) << std::strerror(read.error);
        EXPECT_EQ(read.size, large.size());
        EXPECT_EQ(read.digest, digest);
    }
}

TEST_P(DriveMountStorageHostTest, AnObjectReplacedBetweenTwoRequestsIsReadAsOneObjectWholeNeverAMix) {
    behaveAlso([](Behaviour& behaviour) { behaviour.replacedAfterFirstGet = true; });
    const auto looked = contentOf(3 * megabyte, 1);
    const auto spanned = contentOf(3 * megabyte, 2);
    drive.addFile(0, "looked.bin", looked);
    drive.addFile(0, "spanned.bin", spanned);

    // Its head read first (a file manager's look at its type) was the first request: a read after it gets
    // the new object whole. The host that refuses ranges gave nothing to its first request: the head is new too.
    const auto head = readFile(mount / "looked.bin", 65536);
    ASSERT_EQ(head.error, 0) << std::strerror(head.error);
    const auto newLooked = testsupport::FakeStorageHost::replacement(looked);
    EXPECT_TRUE(head.digest == sha256(looked.substr(0, 65536)) || head.digest == sha256(newLooked.substr(0, 65536)));
    expectWhole("looked.bin", newLooked);

    // Replaced while one program reads it whole: one object whole, or an error once bytes of the first one
    // were read and the rest is the second's.
    const auto newSpanned = testsupport::FakeStorageHost::replacement(spanned);
    const auto first = readFile(mount / "spanned.bin");
    if (first.error == 0) {
        EXPECT_TRUE(first.digest == sha256(spanned) || first.digest == sha256(newSpanned)) << "read " << first.size;
    } else {
        EXPECT_EQ(first.error, EIO) << std::strerror(first.error);
    }
    // The next read gets what that one got whole, or else the new object whole.
    if (first.error == 0) expectWhole("spanned.bin", first.size, first.digest);
    else expectWhole("spanned.bin", newSpanned);
}

TEST_P(DriveMountStorageHostTest, AConnectionClosedInTheMiddleOfABodyIsResumedAndTheFileReadWhole) {
    behaveAlso([](Behaviour& behaviour) { behaviour.closeAfter = 300000; });
    const auto content = contentOf(3 * megabyte, 1);
    const auto id = drive.addFile(0, "cut.bin", content);
    expectWhole("cut.bin", content);
    EXPECT_GE(storage.count("GET", "/objects/" + std::to_string(id)), 2u);
}

INSTANTIATE_TEST_SUITE_P(StorageHosts, DriveMountStorageHostTest, ::testing::ValuesIn(variants), variantName);

}  // namespace

}  // namespace drivehost
