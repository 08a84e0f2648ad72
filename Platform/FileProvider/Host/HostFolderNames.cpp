/*
 * Keeps one folder's local names unique while leaving a contested name to the node that already
 * has it. link() falls back to a marked name and then records the node in both waiting_ and
 * waitsFor_. unlink() clears those records along with the name, and reports a node waiting for the
 * name it freed. Nothing here renames that node: the caller has to link it again.
 */
#include "Platform/FileProvider/Host/HostFolderNames.h"

#include "Platform/FileProvider/Host/HostNameCodec.h"

namespace platform::fileprovider {

std::optional<HostFolderNames::Inode> HostFolderNames::find(std::string_view name) const {
    auto found = names_.find(name);
    if (found == names_.end()) return std::nullopt;
    return found->second;
}

std::string HostFolderNames::link(Inode inode, std::string_view serviceName, const std::string& tag) {
    const auto encoded = HostNameCodec::encode(serviceName);
    auto isFree = [&](const std::string& name) {
        auto found = names_.find(name);
        return found == names_.end() || found->second == inode;
    };
    std::string name = encoded;
    const bool usable = HostNameCodec::isUsable(encoded);
    if (!usable || !isFree(name)) name = HostNameCodec::marked(encoded, tag);
    // With tag 42 taken as well, tries 42-2, then 42-3, until a name is free or already this
    // node's own.
    for (int attempt = 2; !isFree(name); ++attempt)
        name = HostNameCodec::marked(encoded, tag + "-" + std::to_string(attempt));
    if (usable && name != encoded) {
        waiting_.emplace(encoded, inode);
        waitsFor_[inode] = encoded;
    }
    names_[name] = inode;
    return name;
}

void HostFolderNames::linkAs(Inode inode, const std::string& name) { names_[name] = inode; }

std::optional<HostFolderNames::Inode> HostFolderNames::unlink(Inode inode, std::string_view name) {
    if (auto waits = waitsFor_.find(inode); waits != waitsFor_.end()) {
        for (auto [at, end] = waiting_.equal_range(waits->second); at != end; ++at) {
            if (at->second != inode) continue;
            waiting_.erase(at);
            break;
        }
        waitsFor_.erase(waits);
    }
    auto found = names_.find(name);
    if (found == names_.end() || found->second != inode) return std::nullopt;
    names_.erase(found);
    // The heir keeps its waiting records, which go when it is itself unlinked from its marked
    // name.
    auto heir = waiting_.find(name);
    if (heir == waiting_.end()) return std::nullopt;
    return heir->second;
}

void HostFolderNames::clear() {
    names_.clear();
    waiting_.clear();
    waitsFor_.clear();
}

}  // namespace platform::fileprovider
