#pragma once

// The storage hosts the mount is read against: each answer HTTP leaves to a
// host (validators, ranges, how a body ends), as one table the read tests run
// over, the mount read against one of them, and contents made the same way
// every run.

#include "tests/drivehost/DriveMountFixture.h"
#include "tests/support/FakeStorageHost.h"
#include "tests/support/NoWaitClock.h"

#include <cstddef>
#include <functional>
#include <glib.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace drivehost {

constexpr std::size_t megabyte = 1024 * 1024;

struct StorageHostVariant {
    const char* name;
    testsupport::FakeStorageHost::Behaviour behaviour;
};

using Validators = testsupport::FakeStorageHost::Behaviour::Validators;
using Ranges = testsupport::FakeStorageHost::Behaviour::Ranges;

inline std::string variantName(const testing::TestParamInfo<StorageHostVariant>& info) { return info.param.name; }
inline void PrintTo(const StorageHostVariant& variant, std::ostream* out) { *out << variant.name; }

// Bytes that differ from page to page and from one file to the next, made by
// copying (a byte loop of tens of megabytes is slow under the sanitizers).
inline std::string contentOf(std::size_t size, int seed) {
    constexpr std::size_t page = 4096;
    constexpr std::size_t cycle = 251;
    static const std::string base = [] {
        std::string bytes(page + cycle, '\0');
        for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index % cycle);
        return bytes;
    }();
    std::string bytes(size, '\0');
    for (std::size_t offset = 0; offset < size; offset += page) {
        const auto shift = (offset / page * 7 + static_cast<std::size_t>(seed) * 13) % cycle;
        bytes.replace(offset, std::min(page, size - offset), base, shift, std::min(page, size - offset));
    }
    return bytes;
}

inline std::string sha256(const std::string& bytes) {
    gchar* text =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string digest(text);
    g_free(text);
    return digest;
}

// The mount read against one storage host of a table; the extension's waits between attempts take no time.
class StorageHostMountTest : public DriveMountTest, public ::testing::WithParamInterface<StorageHostVariant> {
protected:
    using Behaviour = testsupport::FakeStorageHost::Behaviour;

    StorageHostMountTest() {
        driveClock = &clock;
        storage.behave(GetParam().behaviour);
    }

    // The host's behaviour, with something more it does.
    void behaveAlso(const std::function<void(Behaviour&)>& change) {
        auto behaviour = GetParam().behaviour;
        change(behaviour);
        storage.behave(behaviour);
    }

    testsupport::NoWaitClock clock;
};

}  // namespace drivehost
