#pragma once
// The saves a Drive host keeps until the service has them, in the folder
// "Saves" of its data (0700): each save is a record "<id>.json" (0600) beside
// the file of its newest version "<id>-<n>.contents" (0600), written after
// its contents, so a record read names contents that are there. The host
// writes them (HostSaves); the application moves what is left aside when it
// removes the domain, so no save is lost with the domain's data.
// Record texts are Base64, so any name or identifier survives as it was.
// Any thread: each call works on the file system alone.

#include "Platform/FileProvider/Domains/UnsentNotice.h"
#include "Platform/FileProvider/Model/ItemIdentifier.h"
#include "Platform/FileProvider/Model/ItemVersion.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::fileprovider {

// One save the service does not have yet: the newest contents of a file, or
// only where it is to be, or that it is to go.
struct PendingSave {
    ItemIdentifier identifier;  // the item on the service; empty for a new file not sent yet
    ItemVersion baseVersion;    // the item's version the contents were made from
    ItemIdentifier parent;      // where the file is to be, under `name` (the service's name)
    std::string name;
    std::string drivePath;      // where it is in the mount, for the unsent files folder
    ItemIdentifier sentParent;  // where the service has the item now
    std::string sentName;
    std::string contents;       // the version's file, in the folder; empty: no contents to send
    bool removed = false;       // deleted here: the service's item is to go too
    // A create went without an answer: the service may have made the file, at the sent place, so the create
    // goes again there as it went before anything else.
    bool maybeCreated = false;
    std::uint64_t sequence = 0; // the saves' order: older ones go first
    bool operator==(const PendingSave&) const = default;
};

class PendingSaves {
public:
    explicit PendingSaves(std::filesystem::path folder);
    // The saves of the host whose data folder is `hostDataFolder`.
    static PendingSaves of(const std::filesystem::path& hostDataFolder) { return PendingSaves(hostDataFolder / "Saves"); }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path contentsPath(const std::string& fileName) const { return folder_ / fileName; }
    // A new name for a version's file of the save `id`.
    static std::string contentsName(const std::string& id, std::uint64_t version);

    // Every record that reads, by id; those that do not are logged once and left where they are.
    std::map<std::string, PendingSave> load() const;
    // Writes the record whole (atomically); made durable at once when `durable`,
    // else by the next sync(). Throws std::system_error.
    void write(const std::string& id, const PendingSave& save, bool durable) const;
    void remove(const std::string& id) const;
    // Every record and file of the folder made durable (one flush of its file system).
    void sync() const;
    // Contents files no record names (a save cut short between its file and its record).
    std::vector<std::filesystem::path> orphans(const std::map<std::string, PendingSave>& saves) const;

    // Moves every save's contents into the unsent files folder of `mountpoint`,
    // each under its place in the Drive, with contents no record names; then
    // empties the folder. What moved, with `reason` for each.
    std::vector<UnsentNotice::File> moveAside(const std::filesystem::path& mountpoint, const std::string& reason) const;

private:
    std::filesystem::path folder_;
};

}  // namespace platform::fileprovider
