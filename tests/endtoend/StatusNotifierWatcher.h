#pragma once
// The tray of panels that speak the StatusNotifier protocol: the watcher
// (org.kde.StatusNotifierWatcher) on the test's session bus, with a host
// registered, recording the items that register with it; a test clicks an
// item by calling its Activate, as the panel does.
//
// Threads: any; the bus side runs on the loop's thread.

#include "tests/endtoend/BusLoop.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace endtoend {

class StatusNotifierWatcher {
public:
    struct Item {
        std::string service;  // where the item lives on the bus
        std::string path;     // its object
        bool operator==(const Item&) const = default;
    };

    StatusNotifierWatcher();
    ~StatusNotifierWatcher();

    // Whether it owns the watcher's name.
    bool owned() const { return owned_; }
    std::vector<Item> items() const;
    // What the panel does on a click: Activate(x, y) on the item. False when the call fails.
    bool activate(const Item& item, int x, int y);

    // Called on the loop's thread by RegisterStatusNotifierItem.
    void registerItem(const std::string& sender, const std::string& serviceOrPath);

private:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    bool owned_ = false;
    std::unique_ptr<BusLoop> bus_;  // last: stops before the rest goes
};

}  // namespace endtoend
