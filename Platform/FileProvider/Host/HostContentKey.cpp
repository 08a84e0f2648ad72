#include "Platform/FileProvider/Host/HostContentKey.h"

#include <chrono>
#include <string>

namespace platform::fileprovider {

Data HostContentKey::of(const Item& item) {
    // The version's length first: no version can run into the fields after it.
    const auto version = item.itemVersion().contentVersion;
    Data key = dataFromText(std::to_string(version.size()) + ":");
    key.insert(key.end(), version.begin(), version.end());
    const auto size = item.documentSize();
    // Dates may come as floating-point seconds, a little off what the service wrote: to the millisecond they agree.
    const auto modified = item.contentModificationDate();
    const auto milliseconds = [](Item::Date date) {
        return std::chrono::round<std::chrono::milliseconds>(date.time_since_epoch()).count();
    };
    std::string rest = "|";
    rest += (size ? std::to_string(*size) : "-") + "|" + (modified ? std::to_string(milliseconds(*modified)) : "-");
    key.insert(key.end(), rest.begin(), rest.end());
    return key;
}

}  // namespace platform::fileprovider
