/*
 * Works on the mount folder through one held descriptor, so mode changes and moves reach that
 * folder even when a mount covers its path. openForMount() gives the owner write permission.
 * Afterwards closeUnder() empties the folder and withdraws the permission, while closeBare() only
 * withdraws it.
 */
#include "Platform/FileProvider/Host/BareMountPoint.h"

#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform::fileprovider {

namespace {

constexpr mode_t served = 0700;
constexpr mode_t unserved = 0500;

std::vector<std::string> entriesOf(int folder) {
    std::vector<std::string> names;
    // closedir() closes the duplicate, leaving folder_ open. Both share one read offset, so
    // without the rewind the second listing in closeUnder() would start where the first ended.
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing) return names;
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace

BareMountPoint::BareMountPoint(const std::filesystem::path& mountpoint)
    : folder_(::open(mountpoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!folder_) throw std::system_error(errno, std::generic_category(), "open " + mountpoint.string());
}

void BareMountPoint::openForMount() {
    // Root mounts without fusermount3, and may write anyway: the folder stays closed.
    if (::geteuid() != 0) ::fchmod(folder_.get(), served);
}

void BareMountPoint::closeUnder(UnsentFilesFolder& unsent) {
    moveEntries(unsent);
    closeBare();
    // Whatever came in between the look and the change of mode.
    moveEntries(unsent);
}

void BareMountPoint::closeBare() { ::fchmod(folder_.get(), unserved); }

void BareMountPoint::moveEntries(UnsentFilesFolder& unsent) {
    // The names are all read before the first is adopted, so departing entries cannot disturb the
    // listing.
    for (const auto& name : entriesOf(folder_.get()))
        unsent.adopt(folder_.get(), name, name, "written into the Drive's folder while it was not served");
}

}  // namespace platform::fileprovider
