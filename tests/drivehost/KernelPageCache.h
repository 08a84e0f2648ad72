#pragma once
// What the kernel's page cache holds of a file of the mount.

#include "Platform/Files/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace drivehost {

// Whether every page of the file is in the kernel's page cache, seen through a fresh open.
inline bool allPagesCached(const std::filesystem::path& path) {
    const platform::files::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
    if (mapped == MAP_FAILED) return false;
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + pageSize - 1) / pageSize);
    const bool known = ::mincore(mapped, size, resident.data()) == 0;
    ::munmap(mapped, size);
    return known && std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; });
}

}  // namespace drivehost
