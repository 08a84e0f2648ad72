#pragma once
// Per-user folders and atomic file writes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path configHome();
// $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path dataHome();
// $XDG_CACHE_HOME or ~/.cache.
std::filesystem::path cacheHome();
// $XDG_RUNTIME_DIR, else "<fallbackName>-<uid>" under the temporary directory
// (made private; programs that share files there give the same name).
// Throws std::system_error when that folder cannot be made private.
std::filesystem::path runtimeDir(std::string_view fallbackName);
std::filesystem::path homeDirectory();

// Creates the folder and its missing parents, each with mode 0700; makes the
// folder itself 0700 if it was there already (parents that were there keep
// their mode). Throws std::system_error, also when the folder is a link or
// belongs to another user.
void ensurePrivateDirectory(const std::filesystem::path& folder);

// Writes a temporary file beside the target, fsyncs it, renames it over the
// target and fsyncs the folder. Mode 0600 by default. Throws std::system_error.
void writeAtomically(const std::filesystem::path& target, std::string_view contents, unsigned mode = 0600);
// The same for contents made a slice at a time, so they are never held whole in
// memory: `next` sets its argument to the next slice, valid until the next call,
// and returns false once there is none left. What `next` throws ends the write.
void writeAtomically(const std::filesystem::path& target, const std::function<bool(std::string_view& slice)>& next,
                     unsigned mode = 0600);

// The whole file, or nullopt when it does not exist. Other failures throw.
std::optional<std::string> readFile(const std::filesystem::path& file);

}  // namespace platform::files
