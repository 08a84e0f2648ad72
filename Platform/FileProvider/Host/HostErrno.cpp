/*
 * Turns an extension's error into one errno through a fixed chain of tests, where the first match
 * wins and anything unmatched is EIO.
 */
#include "Platform/FileProvider/Host/HostErrno.h"

#include <cerrno>

namespace platform::fileprovider {

int HostErrno::from(const ProviderError& error) {
    // A code of 0 or below becomes EIO, because callers read 0 as success.
    if (error.domain() == posixErrorDomain) return error.code() > 0 ? static_cast<int>(error.code()) : EIO;
    if (error.is(FileProviderErrorCode::noSuchItem)) return ENOENT;
    if (error.is(FileProviderErrorCode::filenameCollision)) return EEXIST;
    if (error.is(FileProviderErrorCode::insufficientQuota)) return ENOSPC;
    if (error.is(FileProviderErrorCode::notAuthenticated)) return EACCES;
    if (error.is(CocoaErrorCode::fileReadNoPermission)) return EACCES;
    if (error.is(CocoaErrorCode::userCancelled)) return ECANCELED;
    return EIO;
}

}  // namespace platform::fileprovider
