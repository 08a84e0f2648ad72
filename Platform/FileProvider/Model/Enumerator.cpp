#include "Platform/FileProvider/Model/Enumerator.h"

namespace platform::fileprovider {

// Not UTF-8, so no page token made of text can equal them.
Page initialPageSortedByName() { return Page{0xFF, 'n', 'a', 'm', 'e'}; }
Page initialPageSortedByDate() { return Page{0xFF, 'd', 'a', 't', 'e'}; }

}  // namespace platform::fileprovider
