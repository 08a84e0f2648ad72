/*
 * Puts a share link on the pasteboard, or passes it to the opener once ServiceAddresses has
 * accepted it as an https address with a host and no user information.
 */
#include "Tarvolin/Widgets/LinkActions.h"

#include "Platform/Desktop/AddressOpener.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Tarvolin/Widgets/ServiceAddresses.h"

namespace tarvolin {

void copyLink(platform::pasteboard::Pasteboard& pasteboard, std::string_view link) {
    pasteboard.clearContents();
    pasteboard.setString(link);
}

bool openLink(platform::AddressOpener& opener, std::string_view link) {
    if (!ServiceAddresses::isOpenableShareLink(link)) return false;
    return opener.open(link);
}

}  // namespace tarvolin
