#pragma once
// The file managers' context-menu entry "Envoyer avec orvessa…" as the
// settings window sees it: installed when its GNOME Files script, Nemo action
// and Dolphin service menu are all in the user's data folder; installing it
// installs the application's desktop files again.
//
// Threads: any thread; small file-system work on the caller's thread.

#include <filesystem>
#include <vector>

namespace tarvolin {

class FileManagerEntry {
public:
    // The desktop files' templates, the user's data folder and the program the entry starts.
    FileManagerEntry(std::filesystem::path templates, std::filesystem::path dataHome, std::filesystem::path program);
    // The build's templates, $XDG_DATA_HOME and the running program.
    static FileManagerEntry forCurrentUser();

    // Where the entry's three files go.
    std::vector<std::filesystem::path> files() const;
    bool isInstalled() const;
    // Never throws; a failure leaves the entry as it was.
    void install() const;

private:
    std::filesystem::path templates_;
    std::filesystem::path dataHome_;
    std::filesystem::path program_;
};

}  // namespace tarvolin
