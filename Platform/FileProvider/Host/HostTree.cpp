/*
 * Keeps the mount's picture of the domain: nodes by inode, a map from service identifier to inode,
 * and the local names in each folder. Listings come in through beginListing and listPage, single
 * reports through apply and remove, and the host's own edits through methods such as addPending,
 * moveLocal, replace and bind. Stamps put them in order, so that a report asked for before a
 * retirement is skipped. Names and attributes gone out of date gather in stale_, and the methods
 * that may add to it open a Change instead of locking mutex_ themselves.
 */
#include "Platform/FileProvider/Host/HostTree.h"

#include "Platform/FileProvider/Host/HostAttributes.h"
#include "Platform/FileProvider/Host/HostNameCodec.h"
#include "Platform/FileProvider/Host/HostTreeChange.h"
#include "Platform/Log/Log.h"

#include <algorithm>
#include <set>
#include <utility>

namespace platform::fileprovider {

HostTree::HostTree(ItemPointer rootItem) {
    Node root;
    root.entry.inode = rootInode;
    // The root is its own parent, so walks upward must stop by comparing with rootInode, not by
    // running out of parents.
    root.entry.parent = rootInode;
    root.entry.identifier = ItemIdentifier(rootContainerItemIdentifier);
    root.entry.item = std::move(rootItem);
    root.entry.isFolder = true;
    nodes_.emplace(rootInode, std::move(root));
    byIdentifier_.emplace(ItemIdentifier(rootContainerItemIdentifier), rootInode);
}

void HostTree::setStaleSink(StaleSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

HostTree::Node* HostTree::find(Inode inode) {
    auto found = nodes_.find(inode);
    return found == nodes_.end() ? nullptr : &found->second;
}

const HostTree::Node* HostTree::find(Inode inode) const {
    auto found = nodes_.find(inode);
    return found == nodes_.end() ? nullptr : &found->second;
}

// Walks up from the folder and answers true if inode is the folder itself or stands above it. With
// b inside a, asking about b and a gives true, so a must not be placed in b. A detached node ends
// the walk, as its parent field just tells where it last was.
bool HostTree::isFolderOrAncestor(const Node& folder, Inode inode) const {
    const Node* current = &folder;
    // The tree holds no cycle; the bound only keeps a broken one from looping.
    for (std::size_t step = 0; current && step <= nodes_.size(); ++step) {
        if (current->entry.inode == inode) return true;
        if (current->entry.inode == rootInode || !current->entry.attached) return false;
        current = find(current->entry.parent);
    }
    return false;
}

void HostTree::logRefusals(const std::vector<Refusal>& refusals) {
    for (const auto& refusal : refusals)
        log::logger("drive")->warn("The service places {} inside {}, which it contains: that entry is skipped",
                                   refusal.item, refusal.folder);
}

std::optional<HostTree::Entry> HostTree::entry(Inode inode) const {
    std::lock_guard lock(mutex_);
    const auto* node = find(inode);
    if (!node) return std::nullopt;
    return node->entry;
}

std::optional<HostTree::Entry> HostTree::child(Inode folder, std::string_view localName) const {
    std::lock_guard lock(mutex_);
    const auto* node = find(folder);
    if (!node) return std::nullopt;
    auto found = node->children.find(localName);
    if (!found) return std::nullopt;
    // The result of find is used unchecked: a folder's names lead to live nodes, because erase
    // unlinks a node before dropping it.
    return find(*found)->entry;
}

std::optional<HostTree::Inode> HostTree::inodeOf(const ItemIdentifier& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = byIdentifier_.find(identifier);
    if (found == byIdentifier_.end()) return std::nullopt;
    return found->second;
}

std::vector<HostTree::Entry> HostTree::children(Inode folder) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> result;
    if (const auto* node = find(folder))
        for (const auto& [name, inode] : node->children.byName()) result.push_back(find(inode)->entry);
    return result;
}

// Names are gathered from the node upwards and joined backwards: a.txt, then Docs, gives
// Docs/a.txt. The root and an unknown inode both give an empty path. A detached node still gives
// its last path, since its parent and name are kept.
std::string HostTree::pathOf(Inode inode) const {
    std::lock_guard lock(mutex_);
    std::vector<const std::string*> names;
    const Node* node = find(inode);
    // The tree holds no cycle; the bound only keeps a broken one from looping.
    for (std::size_t step = 0; node && node->entry.inode != rootInode && step <= nodes_.size(); ++step) {
        names.push_back(&node->entry.localName);
        node = find(node->entry.parent);
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path += (path.empty() ? "" : "/") + **name;
    return path;
}

// Notes when an identifier was given up, so that late reports do not bring it back. Retiring it
// again overwrites its stamp. A call adds one entry at most, so dropping one is enough to stay at
// 4096.
void HostTree::retire(const ItemIdentifier& identifier) {
    // A batch or listing asked for long ago is long applied: the oldest retirements are not needed.
    constexpr std::size_t kept = 4096;
    retired_[identifier] = ++stamp_;
    if (retired_.size() <= kept) return;
    auto oldest = std::min_element(retired_.begin(), retired_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    retired_.erase(oldest);
}

// A gone identifier is refused by retiredSince whatever the stamp, even for a report without one,
// until it is cleared here. A node already in the tree is left as it is.
void HostTree::setGone(const ItemIdentifier& identifier, bool gone) {
    std::lock_guard lock(mutex_);
    if (gone) gone_.insert(identifier);
    else gone_.erase(identifier);
}

// An item retired at stamp 8 is skipped by a report asked for at 7. A report asked for at 8 may
// bring it back, as 8 is not greater than 8.
bool HostTree::retiredSince(const ItemIdentifier& identifier, std::optional<Stamp> since) const {
    if (gone_.count(identifier)) return true;
    if (!since) return false;
    auto found = retired_.find(identifier);
    return found != retired_.end() && found->second > *since;
}

// Read before the service is asked, this is the value apply and remove expect as since.
HostTree::Stamp HostTree::stamp() const {
    std::lock_guard lock(mutex_);
    return stamp_;
}

std::size_t HostTree::nodeCount() const {
    std::lock_guard lock(mutex_);
    return nodes_.size();
}

std::optional<HostTree::Entry> HostTree::remember(Inode inode) {
    std::lock_guard lock(mutex_);
    auto* node = find(inode);
    if (!node) return std::nullopt;
    ++node->lookups;
    return node->entry;
}

// Finding the child and counting the lookup share one lock: otherwise a forget on another thread
// could erase the child in between.
std::optional<HostTree::Entry> HostTree::rememberChild(Inode folder, std::string_view localName) {
    std::lock_guard lock(mutex_);
    const auto* node = find(folder);
    if (!node) return std::nullopt;
    auto found = node->children.find(localName);
    if (!found) return std::nullopt;
    auto& child = *find(*found);
    ++child.lookups;
    return child.entry;
}

// Gives back lookups counted by remember and rememberChild. At zero a detached node is erased at
// once. An attached one stays while its folder is followed or the host placed it there.
void HostTree::forget(Inode inode, std::uint64_t count) {
    Change change(*this);
    auto* node = find(inode);
    if (!node || inode == rootInode) return;
    // Capped so that the unsigned count stops at zero: 2 held and 5 forgotten leave 0.
    node->lookups -= std::min(count, node->lookups);
    if (node->lookups > 0) return;
    if (!node->entry.attached) return erase(inode);
    if (node->entry.isFolder && node->entry.listed) dropListing(*node);
    // Forgets come on several threads: a folder may have dropped its listing before this child's forget.
    const auto* parent = find(node->entry.parent);
    if (parent && !followed(*parent) && !placedHere(*node)) erase(inode);
}

// An attached node is kept even without lookups, because its folder's names still lead to it.
void HostTree::releaseIfUnused(Inode inode) {
    const auto* node = find(inode);
    if (node && inode != rootInode && !node->entry.attached && node->lookups == 0) erase(inode);
}

// The children are copied first, because the node and its table of names are destroyed before they
// are handled. Those with lookups live on as detached nodes until their own forget; the others are
// erased in turn, down the subtree.
void HostTree::erase(Inode inode) {
    auto* node = find(inode);
    if (!node || inode == rootInode) return;
    unlinkFromParent(*node);
    std::vector<Inode> children;
    for (const auto& [name, child] : node->children.byName()) children.push_back(child);
    // After replace, the identifier may map to another node, whose mapping must survive this one.
    if (auto found = byIdentifier_.find(node->entry.identifier); found != byIdentifier_.end() && found->second == inode)
        byIdentifier_.erase(found);
    nodes_.erase(inode);
    for (const auto child : children) {
        auto* childNode = find(child);
        if (!childNode) continue;
        childNode->entry.attached = false;  // its folder is gone; the kernel may still hold it
        releaseIfUnused(child);
    }
}

void HostTree::dropListing(Node& folder) {
    // Gathered first, because erase unlinks the child from the very table being walked.
    std::vector<Inode> unused;
    for (const auto& [name, child] : folder.children.byName()) {
        const auto& childNode = *find(child);
        if (childNode.lookups == 0 && !placedHere(childNode)) unused.push_back(child);
    }
    for (const auto child : unused) erase(child);
    folder.entry.listed = false;
}

// Takes a node out of its folder and passes its name on. If another child was waiting for that
// name, it comes back as the heir and is linked again from its service filename. The node's parent
// field outlives the unlinking, so it can still be read to find the folder.
void HostTree::unlinkFromParent(Node& node) {
    if (!node.entry.attached || node.entry.inode == rootInode) return;
    const auto heir = unlinkOnly(node);
    auto* parent = find(node.entry.parent);
    auto* heirNode = heir ? find(*heir) : nullptr;
    // A pending heir keeps the name it has, since linking it again reads the filename of its item.
    if (!parent || !heirNode || heirNode->entry.pending()) return;
    unlinkOnly(*heirNode);
    linkInto(*parent, *heirNode, heirNode->entry.item->filename());
}

std::optional<HostTree::Inode> HostTree::unlinkOnly(Node& node) {
    std::optional<Inode> heir;
    if (auto* parent = find(node.entry.parent)) heir = parent->children.unlink(node.entry.inode, node.entry.localName);
    node.entry.attached = false;
    // A stale entry with a name means that name in that folder. One with an empty name, as update
    // adds, means the attributes of the inode.
    if (known(node)) stale_.push_back({node.entry.parent, node.entry.localName});
    return heir;
}

// The name shown may differ from serviceName, so it is read back from link. Callers take the node
// out of its former folder first, or that folder's names would still lead to it.
void HostTree::linkInto(Node& folder, Node& node, const std::string& serviceName) {
    node.entry.localName = folder.children.link(node.entry.inode, serviceName, node.entry.identifier);
    node.entry.parent = folder.entry.inode;
    node.entry.attached = true;
}

// A new node starts detached and without an item, so callers test the item before comparing
// filenames, and link the node themselves.
HostTree::Node& HostTree::nodeFor(const ItemPointer& item) {
    const auto identifier = item->itemIdentifier();
    if (auto found = byIdentifier_.find(identifier); found != byIdentifier_.end()) return *find(found->second);
    const auto inode = nextInode_++;
    Node node;
    node.entry.inode = inode;
    node.entry.identifier = identifier;
    node.entry.attached = false;
    byIdentifier_.emplace(identifier, inode);
    return nodes_.emplace(inode, std::move(node)).first->second;
}

// Takes over the item but not its place: callers link the node again when its folder or filename
// changed. They must compare filenames before this call, which overwrites the old item.
void HostTree::update(Node& node, const ItemPointer& item) {
    const bool wasFolder = node.entry.isFolder;
    const auto before = std::exchange(node.entry.item, item);
    node.entry.isFolder = HostAttributes::isFolder(item);
    if (known(node) && !HostAttributes::same(before, item)) stale_.push_back({node.entry.inode, {}});
    if (wasFolder != node.entry.isFolder) {
        node.children.clear();
        node.entry.listed = false;
        // The kernel cannot turn a file into a folder: its entry goes, and the next lookup makes a new inode.
        if (known(node) && node.entry.attached) stale_.push_back({node.entry.parent, node.entry.localName});
    }
}

// A new listing takes the folder from an older one, whose remaining pages listPage then ignores.
// The stamp kept with it lets the pages be weighed against what changed after this point.
HostTree::Listing HostTree::beginListing(Inode folderInode) {
    std::lock_guard lock(mutex_);
    const auto listing = nextListing_++;
    if (auto* folder = find(folderInode)) {
        folder->listing = listing;
        folder->listingSince = stamp_;
    }
    return listing;
}

// Merges one page in an order that matters: update the nodes, unlink those that left, link the new
// names, then copy the entries with their final names. Departures wait for the last page, as
// before it a missing item may still be to come. If the listing no longer holds the folder,
// nothing changes and the result is empty.
std::vector<HostTree::Entry> HostTree::listPage(Inode folderInode, Listing listing, const ItemList& items,
                                                bool last) {
    Change change(*this);
    auto* folder = find(folderInode);
    if (!folder || folder->listing != listing) return {};
    // These pointers are held while nodeFor inserts more nodes, so nodes_ must keep its elements
    // in place.
    std::vector<Node*> listed;
    std::vector<Node*> unnamed;
    std::vector<Refusal> refused;
    for (const auto& item : items) {
        if (retiredSince(item->itemIdentifier(), folder->listingSince)) continue;
        auto& node = nodeFor(item);
        if (isFolderOrAncestor(*folder, node.entry.inode)) {
            refused.push_back({folder->entry.identifier, node.entry.identifier});
            continue;
        }
        if (node.listedIn == listing) continue;  // listed twice
        // Marked before the test for host changes below, so that a node whose item is not taken
        // over still counts as listed.
        node.listedIn = listing;
        listed.push_back(&node);
        if (placedHere(node) || newerThan(node, folder->listingSince)) continue;
        const bool keepsName = node.entry.attached && node.entry.parent == folderInode && node.entry.item &&
                               node.entry.item->filename() == item->filename();
        update(node, item);
        if (!keepsName) unnamed.push_back(&node);
    }
    // Children that left the folder go; local files not yet committed stay, and so do those changes added.
    std::vector<Inode> left;
    if (last) {
        // apply notes here what it placed in the folder during the listing. An item created after
        // the first page was made may be on no page, and without this set it would be taken for
        // one that left.
        const auto added = addedWhileListing_.extract(folderInode);
        for (const auto& [name, inode] : folder->children.byName()) {
            const auto& node = *find(inode);
            if (!placedHere(node) && !newerThan(node, folder->listingSince) && node.listedIn != listing &&
                (added.empty() || !added.mapped().count(inode)))
                left.push_back(inode);
        }
        // Names are freed before new ones are linked: a new a.txt that takes the place of an old
        // one can have that name at once.
        for (const auto inode : left) unlinkFromParent(*find(inode));
    }
    for (auto* node : unnamed) {
        unlinkFromParent(*node);
        linkInto(*folder, *node, node->entry.item->filename());
    }
    std::vector<Entry> entries;
    entries.reserve(listed.size());
    // A node the host placed elsewhere shows where it is, not here.
    for (const auto* node : listed)
        if (node->entry.attached && node->entry.parent == folderInode) entries.push_back(node->entry);
    if (last) {
        folder->entry.listed = true;
        // 0 means no listing is under way, which apply tests before noting an addition.
        folder->listing = 0;
    }
    // Only now: a listed item may have come from inside a folder that left.
    for (const auto inode : left) releaseIfUnused(inode);
    change.release();
    logRefusals(refused);
    return entries;
}

// Children linked by earlier pages stay, and the folder's listed mark is left as it was.
void HostTree::abandonListing(Inode folderInode, Listing listing) {
    std::lock_guard lock(mutex_);
    auto* folder = find(folderInode);
    if (folder && folder->listing != listing) return;  // a later listing holds the folder
    if (folder) folder->listing = 0;
    addedWhileListing_.erase(folderInode);
}

// A whole folder as a single last page. beginListing has returned and freed the lock before
// listPage starts.
void HostTree::setListing(Inode folder, const ItemList& items) { listPage(folder, beginListing(folder), items, true); }

// Takes in one reported item and returns its inode, or nothing if it was skipped or its folder is
// not followed. With since, the report gives way to later retirements and changes; without it, the
// report counts as current and a node it places is touched.
std::optional<HostTree::Inode> HostTree::apply(const ItemPointer& item, std::optional<Stamp> since) {
    Change change(*this);
    if (retiredSince(item->itemIdentifier(), since)) return std::nullopt;
    if (auto known = byIdentifier_.find(item->itemIdentifier()); known != byIdentifier_.end()) {
        auto& node = *find(known->second);
        if (newerThan(node, since)) return std::nullopt;
        if (node.entry.local) {
            update(node, item);  // stays where the host put it
            return node.entry.inode;
        }
    }
    const auto parentIdentifier = item->parentItemIdentifier();
    Node* parent = nullptr;
    if (auto found = byIdentifier_.find(parentIdentifier); found != byIdentifier_.end()) parent = find(found->second);
    // Even into a folder not listed here: a folder moved inside itself would vanish.
    if (auto known = byIdentifier_.find(item->itemIdentifier()); parent && known != byIdentifier_.end() &&
                                                                 known->second != rootInode &&
                                                                 isFolderOrAncestor(*parent, known->second)) {
        const std::vector<Refusal> refused{{parent->entry.identifier, known->first}};
        change.release();
        logRefusals(refused);
        return std::nullopt;
    }
    // A folder that is not followed gains no child from a report. A node already known must still
    // leave its old place, or it would go on showing in the folder it was moved from.
    if (!parent || !parent->entry.isFolder || !followed(*parent)) {
        if (auto found = byIdentifier_.find(item->itemIdentifier()); found != byIdentifier_.end()) {
            auto& node = *find(found->second);
            unlinkFromParent(node);
            update(node, item);
            releaseIfUnused(node.entry.inode);
        }
        return std::nullopt;
    }
    auto& node = nodeFor(item);
    if (node.entry.inode == rootInode) return rootInode;
    if (!since) touch(node);
    // With folder and filename unchanged, linking again would make the name stale for nothing.
    // This is judged before update, which replaces the item compared with.
    const bool keepsName = node.entry.attached && node.entry.parent == parent->entry.inode && node.entry.item &&
                           node.entry.item->filename() == item->filename();
    update(node, item);
    if (!keepsName) {
        unlinkFromParent(node);
        linkInto(*parent, node, item->filename());
    }
    if (parent->listing) addedWhileListing_[parent->entry.inode].insert(node.entry.inode);
    return node.entry.inode;
}

// Retires the identifier even when no node has it, so that a page asked for earlier cannot add it
// afterwards. While lookups hold the node the identifier stays mapped, so an item that comes back
// gets the same inode.
void HostTree::remove(const ItemIdentifier& identifier, std::optional<Stamp> since) {
    Change change(*this);
    if (!since) retire(identifier);
    auto found = byIdentifier_.find(identifier);
    if (found == byIdentifier_.end()) return;
    const auto inode = found->second;
    // A dated report spares a node that is local or was changed since; a removal without a stamp
    // takes it regardless.
    if (const auto& node = *find(inode); since && (node.entry.local || newerThan(node, since))) return;
    unlinkFromParent(*find(inode));
    releaseIfUnused(inode);
}

// Unlike remove, this frees the identifier at once: a later item that carries it gets a new inode,
// while lookups may keep the old node alive, detached.
void HostTree::detach(Inode inode) {
    Change change(*this);
    auto* node = find(inode);
    if (!node) return;
    unlinkFromParent(*node);
    touch(*node);
    if (auto mapped = byIdentifier_.find(node->entry.identifier); mapped != byIdentifier_.end() && mapped->second == inode) {
        byIdentifier_.erase(mapped);
        retire(node->entry.identifier);
    }
    releaseIfUnused(inode);
}

// The local name is taken as given, and the node has neither item nor identifier yet; bind can
// supply both. If the folder is unknown, an inode is still returned, but its node is detached.
HostTree::Inode HostTree::addPending(Inode folderInode, const std::string& localName) {
    std::lock_guard lock(mutex_);
    auto* folder = find(folderInode);
    const auto inode = nextInode_++;
    Node node;
    node.entry.inode = inode;
    node.entry.parent = folderInode;
    node.entry.localName = localName;
    node.entry.attached = folder != nullptr;
    node.entry.local = true;
    if (folder) folder->children.linkAs(inode, localName);
    touch(nodes_.emplace(inode, std::move(node)).first->second);
    return inode;
}

// The name goes through link here, so the one shown may differ from serviceName, whereas
// addPending keeps its name exactly.
HostTree::Inode HostTree::addLocal(Inode folderInode, const std::string& serviceName) {
    Change change(*this);
    const auto inode = nextInode_++;
    auto& node = nodes_.emplace(inode, Node{}).first->second;
    node.entry.inode = inode;
    node.entry.parent = folderInode;
    node.entry.local = true;
    node.entry.attached = false;
    touch(node);
    if (auto* folder = find(folderInode)) linkInto(*folder, node, serviceName);
    return inode;
}

// While a node is local, apply and bind take its new item but leave it where it is. Clearing the
// mark lets later reports move it.
void HostTree::setLocal(Inode inode, bool local) {
    std::lock_guard lock(mutex_);
    if (auto* node = find(inode)) {
        node->entry.local = local;
        touch(*node);
    }
}

// The node leaves its old place first, as unlinking needs the old folder and name, and a child
// waiting for that name may then take it. If either inode is unknown, nothing moves.
void HostTree::moveLocal(Inode inode, Inode folderInode, const std::string& localName) {
    Change change(*this);
    auto* node = find(inode);
    auto* folder = find(folderInode);
    if (!node || !folder) return;
    unlinkFromParent(*node);
    folder->children.linkAs(inode, localName);
    node->entry.parent = folderInode;
    node->entry.localName = localName;
    node->entry.attached = true;
    touch(*node);
}

// Puts the source in the target's place, as when a temporary file is renamed over a document. Say
// inode 12 replaces inode 7, which has identifier D: 12 takes D with its item, folder and name, D
// now maps to 12, and 7 is detached and goes once its lookups are given back.
void HostTree::replace(Inode sourceInode, Inode targetInode) {
    Change change(*this);
    auto* source = find(sourceInode);
    auto* target = find(targetInode);
    if (!source || !target || source == target) return;
    if (auto old = byIdentifier_.find(source->entry.identifier);
        old != byIdentifier_.end() && old->second == sourceInode) {
        byIdentifier_.erase(old);
        retire(source->entry.identifier);
    }
    source->entry.identifier = target->entry.identifier;
    source->entry.item = target->entry.item;
    if (!target->entry.identifier.empty()) byIdentifier_[target->entry.identifier] = sourceInode;
    // Folder and name are copied before the unlinking: if the target was waiting for the source's
    // name, the source's leaving links it again under that name.
    const auto folderInode = target->entry.parent;
    const auto localName = target->entry.localName;
    unlinkFromParent(*source);
    unlinkOnly(*target);  // the name goes to the source, not to a node waiting for it
    if (auto* folder = find(folderInode)) {
        folder->children.linkAs(sourceInode, localName);
        source->entry.parent = folderInode;
        source->entry.localName = localName;
        source->entry.attached = true;
    }
    source->entry.local = true;
    touch(*source);
    releaseIfUnused(targetInode);
}

// Gives a node the service's item while keeping its inode. A local node stops after the update;
// another is then placed by the item's folder and filename, or stays where it is if that folder is
// unknown.
void HostTree::bind(Inode inode, const ItemPointer& item) {
    Change change(*this);
    auto* node = find(inode);
    if (!node) return;
    touch(*node);
    const auto identifier = item->itemIdentifier();
    if (auto found = byIdentifier_.find(identifier); found != byIdentifier_.end() && found->second != inode) {
        // The working set met the new item first: this node takes its place.
        const auto replaced = found->second;
        unlinkFromParent(*find(replaced));
        byIdentifier_.erase(found);
        releaseIfUnused(replaced);
    }
    // A former identifier is unmapped and retired, so that late reports of it do not make a second
    // node.
    if (!node->entry.identifier.empty() && node->entry.identifier != identifier) {
        auto old = byIdentifier_.find(node->entry.identifier);
        if (old != byIdentifier_.end() && old->second == inode) byIdentifier_.erase(old);
        retire(node->entry.identifier);
    }
    node->entry.identifier = identifier;
    byIdentifier_[identifier] = inode;
    // The local name may be an encoded form, so it is decoded before the comparison. If it still
    // stands for the filename in the same folder, the node is not linked again.
    const bool nameHolds = HostNameCodec::decode(node->entry.localName) == item->filename();
    update(*node, item);
    if (node->entry.local) return;  // the host still places it
    Node* parent = nullptr;
    if (auto found = byIdentifier_.find(item->parentItemIdentifier()); found != byIdentifier_.end())
        parent = find(found->second);
    if (!parent) return;
    if (nameHolds && node->entry.attached && node->entry.parent == parent->entry.inode) return;
    if (isFolderOrAncestor(*parent, inode)) {
        const std::vector<Refusal> refused{{parent->entry.identifier, identifier}};
        change.release();
        logRefusals(refused);
        return;
    }
    unlinkFromParent(*node);
    linkInto(*parent, *node, item->filename());
}

// Unlike attributesStale, this queues the entry without looking for a node, so it also works for a
// name that the tree does not hold.
void HostTree::nameStale(Inode folder, const std::string& localName) {
    Change change(*this);
    stale_.push_back({folder, localName});
}

void HostTree::attributesStale(Inode inode) {
    Change change(*this);
    if (const auto* node = find(inode); node && known(*node)) stale_.push_back({inode, {}});
}

}  // namespace platform::fileprovider
