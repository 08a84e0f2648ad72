#pragma once
// Written files the host could not hand to the extension (the service did not
// answer when they were closed, or the host stopped while they were open):
// each is kept in `folder` (0700) as its contents ("<id>.contents", 0600) and
// a record of what it was to become ("<id>.json": a new file of a folder, or
// new contents of an item read at a version), and handed over while the host
// runs, again after a back-off that doubles while any is left. Nothing goes
// silently: every write kept, handed over, or kept once more after a failed
// try is logged (category "drive"). Record fields are Base64, so any name or
// identifier survives as it was. Contents found without a record (the host
// ended between the two) go where the user sees them (UnsentFilesFolder).
//
// A kept write whose file is still open in the host is held: not handed over
// until let go, as its contents may still change. Keeping renames the staging
// file, so what is written to it afterwards lands in the kept contents.
//
// Any thread; its own lock guards the held writes and the wake-ups. A record
// is written after its contents, under the lock, so a record seen is whole.

#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Model/ItemIdentifier.h"
#include "Platform/FileProvider/Model/ItemVersion.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::fileprovider {

class HostUnsentWrites {
public:
    struct Write {
        ItemIdentifier identifier;  // empty for a new file
        ItemIdentifier parent;
        std::string name;
        ItemVersion baseVersion;  // the version changed contents were read at
    };
    struct Kept {
        std::string name;               // the kept write's own
        std::filesystem::path contents;  // where the staging file now is
    };
    struct BackOff {
        std::chrono::milliseconds first{std::chrono::seconds(2)};
        std::chrono::milliseconds longest{std::chrono::minutes(5)};
    };

    // `mountpoint` names the folder beside it where contents without a record go.
    HostUnsentWrites(std::filesystem::path folder, std::filesystem::path mountpoint);

    // Moves the staging file in with its record, held when `held`. Not
    // durable until sync(), which a batch of keeps shares. Throws.
    Kept keep(const Write& write, const std::filesystem::path& staging, bool held);
    // Every kept write made durable at once (one flush of the file system).
    void sync();
    // The write's file is closed: the write may be handed over.
    void letGo(const std::string& name);
    // The write reached the extension after all (its file was closed later):
    // its record goes, and its contents go to `staging` (the file is still
    // open there), or go too when `staging` is empty.
    void takeBack(const std::string& name, const std::filesystem::path& staging);

    // Hands the kept writes over until `stop`: at once, then again after the
    // back-off while any is left, and after each new keep.
    void handOverUntil(HostExtensionCalls& calls, BackOff backOff, std::stop_token stop);
    // Tries each kept write not held once; whether any is left to try again.
    bool handOver(HostExtensionCalls& calls);

private:
    std::vector<std::filesystem::path> records() const;
    void adoptOrphans();
    bool handOver(HostExtensionCalls& calls, const std::filesystem::path& record);
    void forget(const std::string& name);
    // Until `stop`, for `delay` or, with none, until a keep or a let-go.
    void wait(std::optional<std::chrono::milliseconds> delay, std::stop_token stop);

    std::filesystem::path folder_;
    std::filesystem::path mountpoint_;
    std::mutex mutex_;  // guards the three below, and a keep's two files against the orphan search
    std::condition_variable_any changed_;
    std::set<std::string> held_;
    std::set<std::string> reported_;  // unreadable records, logged once
    bool woken_ = false;
};

}  // namespace platform::fileprovider
