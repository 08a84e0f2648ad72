#pragma once
// The two things the rows do with a share link: put it on the clipboard
// (replacing what was there) and open it in the browser, only when it is an
// https address with a host, since the link comes from the service.
//
// Threads: GUI thread.

#include <string_view>

namespace platform {
class AddressOpener;
}  // namespace platform
namespace platform::pasteboard {
class Pasteboard;
}  // namespace platform::pasteboard

namespace tarvolin {

void copyLink(platform::pasteboard::Pasteboard& pasteboard, std::string_view link);
// False when the address was refused or could not be handed over.
bool openLink(platform::AddressOpener& opener, std::string_view link);

}  // namespace tarvolin
