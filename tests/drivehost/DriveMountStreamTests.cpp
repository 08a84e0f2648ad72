// Reads through the mount while the contents still land: the first bytes come
// before the rest has left the storage host, and a program that reads only the
// head of a large file costs its first megabyte alone; a file closed early
// stops its download and keeps the bytes, a reader that goes on asks only for
// the rest, a partial file survives a restart of the host without ever being
// served as whole, a whole one is read from the store after it without the
// network, and long revisions name stored files.

#include "Platform/FileProvider/Host/HostDownload.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/Files.h"
#include "tests/drivehost/DriveMountFixture.h"
#include "tests/support/WaitFor.h"

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace drivehost {

namespace {

using testsupport::waitFor;

constexpr std::size_t megabyte = 1024 * 1024;
static_assert(fp::HostDownload::leadBytes == megabyte);

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<char>((index * 7 + index / 4096) % 251);
    return bytes;
}

class DriveMountStreamTest : public DriveMountTest {
protected:
    // The files of the host's content store, by name (digests, ".partial", ".validator").
    std::map<std::string, std::uintmax_t> storedFiles() {
        std::map<std::string, std::uintmax_t> files;
        std::error_code error;
        const auto folder = manager->dataFolder("drive") / "Host" / "Contents" / "Contents";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
            if (entry.is_regular_file()) files[entry.path().filename().string()] = entry.file_size();
        return files;
    }

    static bool isWholeName(const std::string& name) { return name.find('.') == std::string::npos; }

    std::size_t wholeFiles() {
        std::size_t count = 0;
        for (const auto& [name, size] : storedFiles()) count += isWholeName(name);
        return count;
    }

    std::optional<std::uintmax_t> partialSize() {
        for (const auto& [name, size] : storedFiles())
            if (name.ends_with(".partial")) return size;
        return std::nullopt;
    }

    // The "Range" of each GET of the object, in order ("" for none).
    std::vector<std::string> ranges(std::int64_t id) {
        std::vector<std::string> asked;
        for (const auto& request : storage.requests())
            if (request.method == "GET" && request.path == "/objects/" + std::to_string(id))
                asked.push_back(request.header("range").value_or(""));
        return asked;
    }
    // Where the first GET of the object after the `before` first ones starts.
    std::optional<std::uint64_t> rangeStart(std::int64_t id, std::size_t before) {
        const auto asked = ranges(id);
        if (asked.size() <= before || !asked[before].starts_with("bytes=")) return std::nullopt;
        return std::stoull(asked[before].substr(6));
    }
    // The next read gets all of `content`, asking first for the bytes after the `kept` ones, and leaves one whole file.
    void expectResumedWhole(const std::string& content, std::int64_t id, std::uintmax_t kept) {
        const auto before = ranges(id).size();
        const auto whole = shell("cat " + at("video.bin"));
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_TRUE(whole.out == content) << "read " << whole.out.size() << " bytes";
        EXPECT_EQ(rangeStart(id, before), kept);
        expectPlacedWhole();
    }
    // The download ends, its file placed whole, a moment after it served the last bytes.
    void expectPlacedWhole() {
        EXPECT_TRUE(waitFor([&] { return wholeFiles() == 1 && !partialSize(); }))
            << wholeFiles() << " whole files, partial: " << partialSize().has_value();
    }
};

TEST_F(DriveMountStreamTest, TheHeadOfALargeFileArrivesWhileTheStorageHostHoldsBackTheRestAndCostsItsFirstMegabyte) {
    const auto content = patterned(16 * megabyte);
    const auto id = drive.addFile(0, "video.bin", content);
    // Past what `head` and the kernel's read-ahead ask for.
    constexpr std::size_t heldAfter = megabyte / 2;
    storage.holdAfter("/objects/" + std::to_string(id), heldAfter);

    const auto head = shell("head -c 65536 " + at("video.bin"));
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.out, content.substr(0, 65536));
    EXPECT_LE(storage.bytesSent(), heldAfter);
    // Only the first megabyte was asked for, and nothing more once the file was closed.
    ASSERT_TRUE(waitFor([&] { return storage.abandonedAnswers() == 1; }));
    EXPECT_EQ(ranges(id), std::vector<std::string>{"bytes=0-1048575"});
    EXPECT_EQ(wholeFiles(), 0u);
}

TEST_F(DriveMountStreamTest, AFileClosedBeforeItsEndStopsTheDownloadAndTheNextReadResumes) {
    const auto content = patterned(16 * megabyte);
    const auto id = drive.addFile(0, "video.bin", content);
    const auto object = "/objects/" + std::to_string(id);
    // The rest, asked for once the reader goes past the first megabyte, stops after one more.
    storage.holdAfter(object, megabyte, 1);

    const std::size_t read = 3 * megabyte / 2;
    ASSERT_EQ(shell("head -c " + std::to_string(read) + " " + at("video.bin")).out, content.substr(0, read));
    // The client left the held answer: the close stopped the download.
    ASSERT_TRUE(waitFor([&] { return storage.abandonedAnswers() == 1; }));
    storage.releaseHeld();
    EXPECT_EQ(ranges(id), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-"}));
    const auto kept = partialSize();  // the stopped download may still add what it received
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, read);
    EXPECT_LE(*kept, 2 * megabyte);
    EXPECT_EQ(wholeFiles(), 0u);

    const auto whole = shell("cat " + at("video.bin"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(whole.out == content) << "read " << whole.out.size() << " bytes";
    // Resumed after every kept byte: only what was sent and never kept is sent twice.
    const auto resumed = rangeStart(id, 2);
    ASSERT_TRUE(resumed);
    EXPECT_GE(*resumed, *kept);
    EXPECT_LE(*resumed, 2 * megabyte);
    // Counted by the host once each piece left it, maybe after the reader had it.
    const auto sent = 2 * megabyte + content.size() - *resumed;
    EXPECT_TRUE(waitFor([&] { return storage.bytesSent(object) >= sent; }));
    EXPECT_EQ(storage.bytesSent(object), sent);
    expectPlacedWhole();
}

TEST_F(DriveMountStreamTest, AReaderThatGoesOnPastTheHeadAsksOnlyForTheRest) {
    const auto content = patterned(16 * megabyte);
    const auto id = drive.addFile(0, "video.bin", content);
    const auto path = mount / "video.bin";
    const platform::files::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    std::string head(65536, '\0');
    ASSERT_EQ(::pread(file.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(head, content.substr(0, head.size()));
    std::string far(65536, '\0');
    ASSERT_EQ(::pread(file.get(), far.data(), far.size(), 8 * megabyte), static_cast<ssize_t>(far.size()));
    EXPECT_EQ(far, content.substr(8 * megabyte, far.size()));

    EXPECT_EQ(ranges(id), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-"}));
}

TEST_F(DriveMountStreamTest, APartialDownloadIsNeverReadAsWholeAfterARestartOfTheHost) {
    const auto content = patterned(16 * megabyte);
    const auto id = drive.addFile(0, "video.bin", content);
    const auto object = "/objects/" + std::to_string(id);
    ASSERT_EQ(shell("head -c 65536 " + at("video.bin")).out, content.substr(0, 65536));

    // An open for writing waits for the whole contents: the download resumes, and the host stops under it
    // (no file is held open across the stop, so nothing waits for a release that cannot come).
    storage.holdAfter(object, megabyte / 4);
    auto writer = std::async(std::launch::async, [&] { return shell("sh -c 'exec 3<>\"$0\"' " + at("video.bin")); });
    ASSERT_TRUE(waitFor([&] { return storage.count("GET", object) == 2; }));
    manager->stopHosts();
    EXPECT_NE(writer.get().status, 0);
    ASSERT_TRUE(waitFor([&] { return storage.abandonedAnswers() == 1; }));
    storage.releaseHeld();
    const auto kept = partialSize();
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, 65536u);
    EXPECT_LT(*kept, content.size());
    EXPECT_EQ(wholeFiles(), 0u);

    manager->startHosts();
    expectResumedWhole(content, id, *kept);
}

TEST_F(DriveMountStreamTest, AFileReadWholeIsReadFromTheContentStoreAfterARestartOfTheHostWithoutTheNetwork) {
    const auto content = patterned(3 * megabyte);
    const auto id = drive.addFile(0, "video.bin", content);
    const auto object = "/objects/" + std::to_string(id);
    ASSERT_TRUE(shell("cat " + at("video.bin")).out == content);
    expectPlacedWhole();
    const auto gets = storage.count("GET", object);

    manager->stopHosts();
    manager->startHosts();
    // Neither the service nor the storage host would give the contents again.
    server.addFault("GET", testsupport::PathMatch::regex(".*/download"), testsupport::Fault::status(500).always());
    storage.failWith("GET", object, 500, 10);
    const auto again = shell("cat " + at("video.bin"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out == content) << "read " << again.out.size() << " bytes";
    EXPECT_EQ(storage.count("GET", object), gets);
}

TEST_F(DriveMountStreamTest, ADownloadRefusedBeforeItsFirstBytesFailsTheReadWithItsOwnError) {
    drive.addFile(0, "video.bin", patterned(megabyte));
    ASSERT_EQ(shell("ls " + at("")).out, "video.bin\n");
    // Gone from the service since the listing: the open answers at once, the read says why.
    server.addFault("GET", testsupport::PathMatch::regex(".*/download"), testsupport::Fault::status(404).always());
    const auto read = shell("cat " + at("video.bin"));
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.err.find("No such file or directory"), std::string::npos) << read.err;
    EXPECT_EQ(wholeFiles(), 0u);
}

TEST_F(DriveMountStreamTest, AFailedDownloadFailsItsReadsWithAnInputOutputErrorAndTheNextOpenTriesAgain) {
    // An odd size: the piece of the answer that crosses the item's end never lands, so the last read must wait for it.
    const auto content = patterned(megabyte + 1000);
    const auto id = drive.addFile(0, "video.bin", content);
    const auto path = "/objects/" + std::to_string(id);
    // Longer than the item: the download ends at once as a bad answer, not retried.
    storage.putObject(path, patterned(3 * 1024 * 1024));

    const auto failed = shell("cat " + at("video.bin"));
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
    EXPECT_EQ(wholeFiles(), 0u);

    storage.putObject(path, content);
    const auto whole = shell("cat " + at("video.bin"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(whole.out == content) << "read " << whole.out.size() << " bytes";
    expectPlacedWhole();
}

TEST_F(DriveMountStreamTest, ARevisionOfAnyLengthNamesAReadableStoredFile) {
    for (std::size_t length : {2u, 127u, 128u, 300u, 4000u}) {
        const auto name = "rev-" + std::to_string(length) + ".txt";
        const auto content = "contenu " + std::to_string(length);
        drive.addFile(0, name, content, std::string(length, 'r'));
        signalWorkingSet();
        ASSERT_TRUE(waitFor([&] { return shell("ls " + at("")).out.find(name) != std::string::npos; })) << length;
        const auto read = shell("cat " + at(name));
        EXPECT_EQ(read.status, 0) << length << ": " << read.err;
        EXPECT_EQ(read.out, content) << length;
    }
    const auto stored = storedFiles();
    EXPECT_EQ(stored.size(), 5u);
    for (const auto& [name, size] : stored) EXPECT_EQ(name.size(), 64u) << name;
    EXPECT_TRUE(std::filesystem::is_empty(manager->dataFolder("drive") / "Host" / "Contents" / "Incoming"));

    // A store of the earlier hexadecimal names loses them at the next start, and keeps the rest.
    manager->stopHosts();
    const auto earlier = manager->dataFolder("drive") / "Host" / "Contents" / "Contents" / "x3132";
    std::filesystem::create_directories(earlier);
    platform::files::writeAtomically(earlier / "x7231", "ancien");
    manager->startHosts();
    EXPECT_FALSE(std::filesystem::exists(earlier));
    EXPECT_EQ(storedFiles(), stored);
}

}  // namespace

}  // namespace drivehost
