#pragma once
// Asks the user to choose a folder (a modal dialog in the application).
// Called from a worker; implementations hop to the main queue themselves and
// return once the user has answered.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct FolderPickerRequest {
    std::filesystem::path startFolder;
    std::string buttonText;
    std::string message;
};

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or nullopt when the user dismissed the dialog.
    virtual std::optional<std::filesystem::path> chooseFolder(const FolderPickerRequest& request) = 0;
};

}  // namespace platform
