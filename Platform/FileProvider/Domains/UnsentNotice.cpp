/*
 * Builds the French text of one notification from a batch of files. A first pass groups the names
 * by reason, a second writes one clause per reason, and the closing sentence names the folder.
 */
#include "Platform/FileProvider/Domains/UnsentNotice.h"

#include "Platform/Encoding/Uuid.h"

#include <map>

namespace platform::fileprovider {

namespace {

std::string quoted(const std::string& text) { return "« " + text + " »"; }

}  // namespace

notifications::NotificationRequest UnsentNotice::of(const std::vector<File>& files, const std::string& folderName) {
    // Reasons in the order they first came, each with its files.
    std::vector<std::string> reasons;
    // The map sorts by reason, so the order of arrival is kept apart in the vector.
    std::map<std::string, std::vector<std::string>> byReason;
    for (const auto& file : files) {
        auto& names = byReason[file.reason];
        // An empty list means the reason was just inserted, so it is recorded once.
        if (names.empty()) reasons.push_back(file.reason);
        names.push_back(file.name);
    }
    std::string body;
    for (const auto& reason : reasons) {
        const auto& names = byReason[reason];
        std::string listed;
        for (std::size_t index = 0; index < names.size() && index < namesShown; ++index)
            listed += (index == 0 ? "" : ", ") + quoted(names[index]);
        // Seven files of one reason show five names, then " et 2 autres".
        if (names.size() > namesShown) listed += " et " + std::to_string(names.size() - namesShown) + " autres";
        body += (body.empty() ? "" : " ; ") + listed + " : " + reason;
    }
    const bool one = files.size() == 1;
    body += one ? ". Il est gardé dans " : ". Ils sont gardés dans ";
    body += quoted(folderName) + ".";
    return {Uuid::random().text(), one ? "Fichier non envoyé au Drive" : "Fichiers non envoyés au Drive", body};
}

}  // namespace platform::fileprovider
