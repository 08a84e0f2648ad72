#pragma once
// What tarvolin and vennacor must agree on, written once: each program finds
// the other's key, signals, domain and files under these names, so a value
// changed here changes for both. The platform layer never includes this
// header; the programs hand these values to it.

#include <filesystem>
#include <string_view>

namespace contract {

// The application. Its id names the desktop entry, the icon, the D-Bus name
// and the log subsystem both programs write under; its name is the folder of
// its files under each XDG base folder, where the Drive reads some of them.
inline constexpr std::string_view applicationId = "fr.varnell.Tarvolin";
inline constexpr std::string_view applicationName = "Tarvolin";
inline constexpr std::string_view applicationProgram = "tarvolin";
inline constexpr std::string_view logSubsystem = applicationId;

// The Drive program the application starts, and the folder of its files under
// each XDG base folder; the one under the runtime folder holds the mount
// points' server locks, which the application reads too.
inline constexpr std::string_view driveProgram = "vennacor";
inline constexpr std::string_view driveFolderName = "Vennacor";

// The keyring item of the API key: the application writes it, the Drive reads
// it. Items without the access group are the older ones, read by both.
inline constexpr std::string_view keyringSchema = "fr.varnell.Tarvolin.Key";
inline constexpr std::string_view keyService = "assevro.mac";
inline constexpr std::string_view keyAccount = "apiKey";
inline constexpr std::string_view keyAccessGroup = "QX7T4KW2PZ.fr.varnell.Tarvolin.shared";

// Posted by the Drive on every 401 of its API; the application then checks the key.
inline constexpr std::string_view driveUnauthorizedNotification = "fr.varnell.Tarvolin.driveUnauthorized";

// Where the application signals the Drive's enumerators on the session bus.
inline constexpr std::string_view fileProviderBusPath = "/fr/varnell/Tarvolin/FileProvider";
inline constexpr std::string_view fileProviderBusInterface = "fr.varnell.Tarvolin.FileProvider";

// The Drive's domain: the application registers it, the Drive serves it and
// names its root after it.
inline constexpr std::string_view driveDomainIdentifier = "drive";
inline constexpr std::string_view driveDisplayName = "orvessa";

// What the mount table calls the Drive's mounts: a server recognises an
// earlier one's mount by it.
inline constexpr std::string_view driveMountType = "fuse.vennacor";

// Without $XDG_RUNTIME_DIR, both programs use "<this>-<uid>" in the temporary folder.
inline constexpr std::string_view runtimeFolderFallback = applicationProgram;

// The registry of domains, with their data and mounts, which the application
// writes and the Drive reads: <data home>/Tarvolin/FileProvider.
inline std::filesystem::path fileProviderRoot(const std::filesystem::path& dataHome) {
    return dataHome / applicationName / "FileProvider";
}

// The mount points' server locks: <runtime folder>/Vennacor/mounts.
inline std::filesystem::path mountLocksFolder(const std::filesystem::path& runtimeFolder) {
    return runtimeFolder / driveFolderName / "mounts";
}

}  // namespace contract
