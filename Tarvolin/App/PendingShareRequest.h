#pragma once
// A prepared request left by the file-manager action for the main window: the
// files to send, the mode, the recipients and the message, as one JSON record
// on the named pasteboard "fr.varnell.Tarvolin.pending-share" under the type
// "fr.varnell.Tarvolin.pending-share.v1". The application only reads it, once,
// when the address "tarvolin://share" arrives. A plain value; consume() is
// called on the main queue.

#include "Platform/Pasteboard/NamedPasteboard.h"
#include "Tarvolin/Transfers/TransferFileEntry.h"
#include "Tarvolin/Transfers/TransferMode.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

struct PendingShareRequest {
    std::vector<TransferFileEntry> files;
    TransferMode mode = TransferMode::link;
    std::vector<std::string> recipients;
    std::string message;
    bool operator==(const PendingShareRequest&) const = default;

    static constexpr std::string_view pasteboardName = "fr.varnell.Tarvolin.pending-share";
    static constexpr std::string_view pasteboardType = "fr.varnell.Tarvolin.pending-share.v1";

    // The four keys are required; other keys are ignored. Throws platform::json::DecodingError.
    static PendingShareRequest fromJson(const nlohmann::json& value);
    // Keys in the order "files", "mode", "recipients", "message": the form a writer produces.
    nlohmann::ordered_json toJson() const;
    std::string encode() const;

    // The folder of the application's pasteboards: <runtime folder>/Tarvolin/pasteboards.
    // Throws std::system_error when the runtime folder cannot be had.
    static std::filesystem::path defaultFolder();
    // The pasteboard the record lives on, in `folder` (defaultFolder() by default).
    static platform::pasteboard::NamedPasteboard pasteboard(const std::filesystem::path& folder);

    // Takes the waiting record off the pasteboard: nothing when none waits;
    // when one does, the pasteboard is cleared first, and an unreadable record
    // gives nothing (the error is dropped, nothing is logged or shown). Never
    // throws: without a runtime folder to look in, nothing waits.
    static std::optional<PendingShareRequest> consume(platform::pasteboard::NamedPasteboard& pasteboard);
    static std::optional<PendingShareRequest> consume();
};

}  // namespace tarvolin
