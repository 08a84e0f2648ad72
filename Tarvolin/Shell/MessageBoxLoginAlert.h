#pragma once
// The launch-at-login proposal as a modal Qt message box: the message, the
// informative text, the first button as the default. GUI thread only.

#include "Tarvolin/App/LaunchAtLogin.h"

#include <functional>

class QMessageBox;

namespace tarvolin {

class MessageBoxLoginAlert final : public LaunchAtLogin::Alert {
public:
    bool ask(std::string_view message, std::string_view informative, std::string_view firstButton,
             std::string_view secondButton) override;

    // Tests: called with the box once it is built, instead of running it; returns whether the first button was chosen.
    std::function<bool(QMessageBox&)> answerForTests;
};

}  // namespace tarvolin
