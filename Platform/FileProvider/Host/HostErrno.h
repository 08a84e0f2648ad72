#pragma once
// The errno value a program sees for an extension's error: no such item is
// ENOENT, a name collision EEXIST, no quota ENOSPC, refused access (no key,
// refused key, protected folder) EACCES, a cancelled call ECANCELED, a POSIX
// error its own code; everything else (service unreachable, server message,
// cannot synchronise) EIO. Pure function: any thread.

#include "Platform/FileProvider/Model/ProviderError.h"

namespace platform::fileprovider {

struct HostErrno {
    static int from(const ProviderError& error);
};

}  // namespace platform::fileprovider
