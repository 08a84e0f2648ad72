// A slow disk for a program started with this library in LD_PRELOAD: every
// fsync, fdatasync and syncfs takes SLOW_FSYNC_MILLISECONDS longer (300 when
// unset), and, when SLOW_FSYNC_WHILE names a file, only while that file exists.
// Plain, so it needs no sanitizer runtime before it: it only forwards.

#include <cstdlib>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

namespace {

void slowDown() {
    if (const char* flag = std::getenv("SLOW_FSYNC_WHILE"); flag && access(flag, F_OK) != 0) return;
    const char* setting = std::getenv("SLOW_FSYNC_MILLISECONDS");
    const long milliseconds = setting ? std::atol(setting) : 300;
    timespec delay{milliseconds / 1000, milliseconds % 1000 * 1000 * 1000};
    while (nanosleep(&delay, &delay) != 0) {}
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int descriptor) {
    static const auto real = next<int (*)(int)>("fsync");
    slowDown();
    return real(descriptor);
}

extern "C" int fdatasync(int descriptor) {
    static const auto real = next<int (*)(int)>("fdatasync");
    slowDown();
    return real(descriptor);
}

extern "C" int syncfs(int descriptor) {
    static const auto real = next<int (*)(int)>("syncfs");
    slowDown();
    return real(descriptor);
}
