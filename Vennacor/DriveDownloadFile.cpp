#include "Vennacor/DriveDownloadFile.h"

#include "Platform/Encoding/Uuid.h"
#include "Vennacor/DriveStorage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vennacor {

using drivestorage::fileError;

namespace {

constexpr std::size_t longestValidator = 1024;

std::filesystem::path validatorFile(const std::filesystem::path& partialFile) {
    auto path = partialFile;
    path += ".validator";
    return path;
}

}  // namespace

DriveDownloadFile::DriveDownloadFile(const std::filesystem::path& directory)
    // Appended piece by piece: "." + a temporary makes GCC 12 warn falsely (-Wrestrict).
    : path_(directory / std::string(".").append(platform::Uuid::random().text()).append(".download")),
      descriptor_(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
    if (!descriptor_) throw fileError("cannot create the download file", path_, errno);
    writer_ = std::make_unique<DriveDownloadWriter>(descriptor_.get(), nullptr);
}

DriveDownloadFile::DriveDownloadFile(const std::filesystem::path& partialFile, Kept,
                                     std::function<void(std::uint64_t)> landed)
    : path_(partialFile), descriptor_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), kept_(true) {
    if (!descriptor_) throw fileError("cannot open the download file", path_, errno);
    writer_ = std::make_unique<DriveDownloadWriter>(descriptor_.get(), std::move(landed));
}

DriveDownloadFile::~DriveDownloadFile() {
    writer_.reset();
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

std::uint64_t DriveDownloadFile::size() const {
    struct stat status {};
    return ::fstat(descriptor_.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

int DriveDownloadFile::truncate(std::uint64_t size) {
    if (const int error = flush()) return error;
    // Left alone when it has that size: on ext4, a file cut to nothing and then
    // written is flushed whole to the disk when closed, which held the end of a fetch.
    if (this->size() == size) return 0;
    return ::ftruncate(descriptor_.get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

std::size_t DriveDownloadFile::matching(std::string_view bytes, std::uint64_t offset, int& error) const {
    char buffer[16384];
    std::size_t matched = 0;
    while (matched < bytes.size()) {
        const auto wanted = std::min(sizeof buffer, bytes.size() - matched);
        const ssize_t got = ::pread(descriptor_.get(), buffer, wanted, static_cast<off_t>(offset + matched));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) return matched;
        const auto piece = bytes.substr(matched, static_cast<std::size_t>(got));
        const auto differs = std::mismatch(piece.begin(), piece.end(), buffer).first;
        matched += static_cast<std::size_t>(differs - piece.begin());
        if (differs != piece.end()) return matched;
    }
    return matched;
}

std::string DriveDownloadFile::keptValidator() const {
    if (!kept_) return {};
    std::ifstream stream(validatorFile(path_), std::ios::binary);
    std::string text(longestValidator + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(stream.gcount()));
    // Only what a header may carry; anything else cannot prove the bytes.
    const bool usable = text.size() <= longestValidator &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    return usable ? text : std::string();
}

void DriveDownloadFile::keepValidator(const std::string& validator) const {
    if (!kept_) return;
    std::error_code ignored;
    if (validator.empty()) return void(std::filesystem::remove(validatorFile(path_), ignored));
    std::ofstream stream(validatorFile(path_), std::ios::binary | std::ios::trunc);
    stream << validator;
    if (!stream.flush()) std::filesystem::remove(validatorFile(path_), ignored);
}

// No fsync: these are contents the service still holds, and waiting for the disk doubled a first read.
void DriveDownloadFile::place(const std::filesystem::path& target) {
    // No overwrite: the target name is new, and link() fails on an existing one.
    if (::link(path_.c_str(), target.c_str()) != 0) throw fileError("cannot place the download", target, errno);
    ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace vennacor
