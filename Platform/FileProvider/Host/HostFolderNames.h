#pragma once
// The children of one folder of the host's tree, by local name. Two items of
// one service name cannot share it: the later one takes a marked name
// ("a‛42.txt") and waits for its own, which is handed back to it once freed,
// so the names shown follow the service's.
// Not thread-safe: the tree's lock guards it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::fileprovider {

class HostFolderNames {
public:
    using Inode = std::uint64_t;
    using Names = std::map<std::string, Inode, std::less<>>;

    const Names& byName() const { return names_; }
    std::optional<Inode> find(std::string_view name) const;
    // Links `inode` under the local form of `serviceName`, marked with `tag`
    // when that form is taken by another node or unusable. The name given.
    std::string link(Inode inode, std::string_view serviceName, const std::string& tag);
    // Links `inode` under `name` as it is (a local file not yet on the service).
    void linkAs(Inode inode, const std::string& name);
    // Unlinks `inode` from `name`. When that frees the name a node waits for:
    // that node, still under its marked name.
    std::optional<Inode> unlink(Inode inode, std::string_view name);
    void clear();

private:
    Names names_;
    std::multimap<std::string, Inode, std::less<>> waiting_;  // by the name they wait for
    std::map<Inode, std::string> waitsFor_;
};

}  // namespace platform::fileprovider
