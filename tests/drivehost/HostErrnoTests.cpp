/*
 * Checks how HostErrno::from turns the extension's errors into errno values, one table row per
 * error. Each row pairs a ProviderError with the number expected, and the single parameterised
 * test compares the two. The rows cover file provider, Cocoa and POSIX errors, and a domain the
 * mapping does not know.
 */
#include "Platform/FileProvider/Host/HostErrno.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using namespace platform::fileprovider;

// The text in what also becomes the test's name suffix, so it must be unique and hold only
// letters, digits and underscores.
struct ErrnoCase {
    const char* what;
    ProviderError error;
    int expected;
};

void PrintTo(const ErrnoCase& errnoCase, std::ostream* out) { *out << errnoCase.what; }

class HostErrnoTable : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(HostErrnoTable, MapsTheExtensionsErrorToErrno) {
    EXPECT_EQ(HostErrno::from(GetParam().error), GetParam().expected) << GetParam().what;
}

// A POSIX error keeps its own code, so ENOSPC stays ENOSPC, but code 0 becomes EIO since 0 would
// read as success. Errors with no closer errno, such as an unknown domain, also give EIO.
INSTANTIATE_TEST_SUITE_P(
    Errors, HostErrnoTable,
    ::testing::Values(
        ErrnoCase{"noSuchItem", ProviderError::fileProvider(FileProviderErrorCode::noSuchItem), ENOENT},
        ErrnoCase{"nameTaken", ProviderError::fileProvider(FileProviderErrorCode::filenameCollision), EEXIST},
        ErrnoCase{"quota", ProviderError::fileProvider(FileProviderErrorCode::insufficientQuota), ENOSPC},
        ErrnoCase{"notAuthenticated", ProviderError::fileProvider(FileProviderErrorCode::notAuthenticated), EACCES},
        ErrnoCase{"protectedFolder", ProviderError::cocoa(CocoaErrorCode::fileReadNoPermission, "Dossier protégé"),
                  EACCES},
        ErrnoCase{"unreachable", ProviderError::fileProvider(FileProviderErrorCode::serverUnreachable), EIO},
        ErrnoCase{"serverMessage", ProviderError::cocoa(CocoaErrorCode::fileWriteUnknown, "boom"), EIO},
        ErrnoCase{"cannotSynchronise", ProviderError::fileProvider(FileProviderErrorCode::cannotSynchronize), EIO},
        ErrnoCase{"cancelled", ProviderError::cocoa(CocoaErrorCode::userCancelled), ECANCELED},
        ErrnoCase{"posix", ProviderError(std::string(posixErrorDomain), ENOSPC), ENOSPC},
        ErrnoCase{"posixWithoutCode", ProviderError(std::string(posixErrorDomain), 0), EIO},
        ErrnoCase{"unknownDomain", ProviderError("SomeDomain", 1), EIO}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
