#pragma once
// The application's model of its own login item (an XDG autostart entry on
// Linux): mirrors the status the login-item service reports, turns the item
// on and off, and proposes once per user, in a modal alert, to open the
// application at login ("launchAtLoginProposed").
//
// Threads: a main-queue model; every member runs on the main queue. The
// proposal's alert is modal and holds the main queue until it is answered.

#include "Platform/Concurrency/Observed.h"
#include "Platform/Desktop/LoginItemService.h"
#include "Platform/Settings/Settings.h"

#include <string_view>

namespace tarvolin {

class LaunchAtLogin {
public:
    using Status = platform::LoginItemService::Status;

    static constexpr std::string_view proposedKey = "launchAtLoginProposed";
    static constexpr std::string_view messageText = "Ouvrir Tarvolin au démarrage de l’ordinateur ?";
    static constexpr std::string_view informativeText =
        "Tarvolin restera dans la zone de notification, prêt à envoyer vos fichiers et à tenir votre Drive à jour. "
        "Vous pourrez le changer à tout moment dans les Réglages.";
    static constexpr std::string_view activateButton = "Activer";
    static constexpr std::string_view laterButton = "Plus tard";

    // The proposal's modal alert (a Qt message box in the application).
    class Alert {
    public:
        virtual ~Alert() = default;
        // Brings the application to the front, shows the alert modally with
        // the two buttons in this order (the first is the default) and
        // returns true when the first one was chosen.
        virtual bool ask(std::string_view message, std::string_view informative, std::string_view firstButton,
                         std::string_view secondButton) = 0;
    };

    // Main queue. `status` starts at what the service reports now.
    LaunchAtLogin(platform::LoginItemService& service, platform::Settings& settings, Alert& alert);
    LaunchAtLogin(const LaunchAtLogin&) = delete;
    LaunchAtLogin& operator=(const LaunchAtLogin&) = delete;

    platform::Observed<Status> status;

    // Registers or unregisters the item; a failure is logged (category
    // "login") and goes no further; then `status` is read again.
    void setEnabled(bool enabled);
    // Reads the status; when the proposal was never made and the item is not
    // registered, marks it made and shows the alert; "Activer" turns the item on.
    void proposeIfNeeded();
    // Stores the service's current status (the settings form, when it opens).
    void refresh();

private:
    platform::LoginItemService& service_;
    platform::Settings& settings_;
    Alert& alert_;
};

}  // namespace tarvolin
