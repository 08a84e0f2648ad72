#pragma once
// What tells one content of a file from another in the Drive host: the key of
// its stored contents, of its download and of the kernel's pages of it. It is
// the content version the extension reports with the size and the content
// modification date (to the millisecond) beside it, as a service need not give
// a new version at each change of contents, or any version at all. Contents
// that agree in all three cannot be told apart. What goes back to the
// extension (a base version) stays its own content version.
// Plain value.

#include "Platform/FileProvider/Model/Data.h"
#include "Platform/FileProvider/Model/Item.h"

namespace platform::fileprovider {

struct HostContentKey {
    static Data of(const Item& item);
};

}  // namespace platform::fileprovider
