#pragma once
// The folder picker of the desktop shortcut as a modal Qt folder dialog. Called
// from a worker: it hops to the GUI thread and waits for the user's answer, or
// answers nullopt once its owner's stop is requested before the dialog opened.

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Desktop/FolderPicker.h"

#include <stop_token>

namespace tarvolin {

class DialogFolderPicker final : public platform::FolderPicker {
public:
    DialogFolderPicker(platform::MainQueue& mainQueue, std::stop_token stop)
        : mainQueue_(mainQueue), stop_(std::move(stop)) {}
    std::optional<std::filesystem::path> chooseFolder(const platform::FolderPickerRequest& request) override;

private:
    platform::MainQueue& mainQueue_;
    std::stop_token stop_;
};

}  // namespace tarvolin
