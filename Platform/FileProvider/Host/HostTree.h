#pragma once
// The host's picture of a mounted domain: one node per item met, numbered by
// inode for the kernel, with its local (safe) name, its parent and, for listed
// folders, its children by local name. Inode numbers are never reused, so a
// stale kernel reference finds a detached node, not another item. Nodes of
// files created locally and not yet on the service are pending: they have no
// item. A node is local while it holds a save the service does not have yet
// (pending ones always are): the host alone places it, and neither listings
// nor changes from the service move or remove it until the host binds it to
// what the service made of the save.
// What the host itself made of a node (its own requests' answers, local
// moves) is newer than a listing or a batch of changes asked for before it:
// those leave such a node as it is.
// Each node counts the kernel's lookups of it: a node the kernel has forgotten
// is freed once the service no longer lists it in its folder, and a folder the
// kernel has forgotten drops its listing (its forgotten children go, those it
// still holds go when forgotten, and it is listed again when next used), so
// memory follows what the kernel holds.
// Two items of one name in a folder: one shows under a marked name until the
// other leaves that name (HostFolderNames).
// A folder is never placed inside itself or one of its descendants, whatever
// the service says: such an entry is refused (logged, category "drive") and
// the folder stays where it was.
// The kernel keeps the names and attributes it was given: whenever a change
// moves, renames, removes or alters a node it holds, the tree tells what went
// stale to its sink, which must drop it from the kernel.
// Its own lock: any thread; never calls out while holding it (the sink and the
// log are called once it is released).

#include "Platform/FileProvider/Host/HostFolderNames.h"
#include "Platform/FileProvider/Model/Item.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileprovider {

class HostTree {
public:
    using Inode = std::uint64_t;
    static constexpr Inode rootInode = 1;

    // A copy of one node, without its children.
    struct Entry {
        Inode inode = 0;
        Inode parent = 0;
        ItemIdentifier identifier;  // empty while pending
        std::string localName;
        ItemPointer item;  // null while pending
        bool isFolder = false;
        bool listed = false;
        bool attached = true;
        bool local = false;  // holds a save the service does not have yet
        bool pending() const { return item == nullptr; }
        // What its item allows; a pending file allows everything.
        bool allows(std::uint32_t flags) const { return pending() || item->capabilities().contains(flags); }
    };

    // What the kernel may hold that a change made stale: with a name, the
    // entry `name` of folder `inode`; without, the attributes of node `inode`.
    struct Stale {
        Inode inode = 0;
        std::string name;
        bool operator==(const Stale&) const = default;
    };
    using StaleSink = std::function<void(std::vector<Stale>)>;

    explicit HostTree(ItemPointer rootItem);

    // Hears what each change made stale. Set before the kernel learns any node.
    void setStaleSink(StaleSink sink);

    std::optional<Entry> entry(Inode inode) const;
    std::optional<Entry> child(Inode folder, std::string_view localName) const;
    std::optional<Inode> inodeOf(const ItemIdentifier& identifier) const;
    // Children in local-name order.
    std::vector<Entry> children(Inode folder) const;
    // The node's place from the root: its folders' local names and its own, joined by "/".
    std::string pathOf(Inode inode) const;
    // Nodes held, the root included.
    std::size_t nodeCount() const;

    // The kernel learnt the node (a lookup, create or mkdir answer): its entry,
    // or none when the node is gone.
    std::optional<Entry> remember(Inode inode);
    // The same for the child `localName` of `folder`, when there is one.
    std::optional<Entry> rememberChild(Inode folder, std::string_view localName);
    // The kernel dropped `count` of its lookups of the node.
    void forget(Inode inode, std::uint64_t count);

    // A folder's listing, page by page: beginListing(), then listPage() with
    // each page in order, which links the page's items as children (the folder
    // itself and its ancestors are refused) and returns their entries. With
    // the last page the children listed in none go (pending ones stay) and the
    // folder is listed. While a listing is under way, changes to the folder
    // are followed as in a listed one, and what they add stays.
    using Listing = std::uint64_t;
    // A mark of what the host has made of the tree so far: changes asked for
    // after it was taken leave alone the nodes the host changed since.
    using Stamp = std::uint64_t;
    Stamp stamp() const;
    Listing beginListing(Inode folder);
    std::vector<Entry> listPage(Inode folder, Listing listing, const ItemList& items, bool last);
    // A listing that will not end: the folder stays unlisted.
    void abandonListing(Inode folder, Listing listing);
    // A folder's whole listing at once.
    void setListing(Inode folder, const ItemList& items);
    // Records an item from the service, asked for before `since` (none: now):
    // updates its node (name, parent, item) or adds it to its parent when that
    // folder is listed. Returns its inode, or none when its parent is not known
    // here (a known node is then detached).
    std::optional<Inode> apply(const ItemPointer& item, std::optional<Stamp> since = std::nullopt);
    // Detaches the item's node, when there is one (the service deleted it).
    void remove(const ItemIdentifier& identifier, std::optional<Stamp> since = std::nullopt);
    // The host takes the node away: what it stood for is gone.
    void detach(Inode inode);

    // A new local file of `folder` under `localName`, not yet on the service.
    Inode addPending(Inode folder, const std::string& localName);
    // A local node for a save kept from an earlier run, in `folder` under the
    // local form of `serviceName` (marked when another node holds it).
    Inode addLocal(Inode folder, const std::string& serviceName);
    void setLocal(Inode inode, bool local);
    // A save here deletes the item from the service: until it has, no listing or change brings it back.
    void setGone(const ItemIdentifier& identifier, bool gone);
    // A local node moves to `folder` under `localName` (which is free there).
    void moveLocal(Inode inode, Inode folder, const std::string& localName);
    // `source` takes the place of `target` (a rename over it): its name, its
    // folder and the item it stands for; `target` is detached.
    void replace(Inode source, Inode target);
    // The node (pending, or whose item was replaced, e.g. by an upload that
    // gave it a new identifier) now stands for `item`, and goes where the
    // service has it unless it stays local.
    void bind(Inode inode, const ItemPointer& item);
    // The kernel may hold `localName` in `folder` for a node that the tree has
    // elsewhere (a local rename or creation the service named otherwise).
    void nameStale(Inode folder, const std::string& localName);
    // The node's attributes changed outside its item (a file written no longer shows its staging file's size).
    void attributesStale(Inode inode);

private:
    class Change;  // HostTreeChange.h
    struct Node {
        Entry entry;
        HostFolderNames children;
        std::uint64_t lookups = 0;  // the kernel's references
        Listing listing = 0;        // of a folder: the listing under way
        Stamp listingSince = 0;     // of a folder: the stamp its listing was asked at
        Listing listedIn = 0;       // the last listing that named the node
        Stamp changedAt = 0;        // the host's last change of the node
    };

    struct Refusal {
        ItemIdentifier folder;
        ItemIdentifier item;
    };

    Node* find(Inode inode);
    const Node* find(Inode inode) const;
    // `inode` is `folder` or one of its ancestors: it cannot become its child.
    bool isFolderOrAncestor(const Node& folder, Inode inode) const;
    static void logRefusals(const std::vector<Refusal>& refusals);
    // Unlinks the node; a sibling waiting for the name it frees takes it.
    void unlinkFromParent(Node& node);
    // The same, without handing the name on: the sibling waiting for it, if any.
    std::optional<Inode> unlinkOnly(Node& node);
    // Gives the node a free local name in `folder`, and links it there.
    void linkInto(Node& folder, Node& node, const std::string& serviceName);
    Node& nodeFor(const ItemPointer& item);
    void update(Node& node, const ItemPointer& item);
    // Frees a detached node the kernel does not hold.
    void releaseIfUnused(Inode inode);
    // Frees the node, and those of its children the kernel does not hold.
    void erase(Inode inode);
    // Frees the children the kernel does not hold; the folder is listed again when used.
    void dropListing(Node& folder);

    // The kernel holds a reference to the node.
    static bool known(const Node& node) { return node.lookups > 0; }
    // The host placed the node itself: the service's listings and changes do not move it.
    static bool placedHere(const Node& node) { return node.entry.local; }
    // The host changed the node after `since`: what the service said before does not apply.
    static bool newerThan(const Node& node, std::optional<Stamp> since) { return since && node.changedAt > *since; }
    void touch(Node& node) { node.changedAt = ++stamp_; }
    // The host learnt the item is gone (it deleted it, or an upload gave its file a new item): what the
    // service said of it before does not bring it back.
    void retire(const ItemIdentifier& identifier);
    bool retiredSince(const ItemIdentifier& identifier, std::optional<Stamp> since) const;
    // Changes to the folder's children are followed.
    static bool followed(const Node& folder) { return folder.entry.listed || folder.listing != 0; }

    mutable std::mutex mutex_;
    StaleSink sink_;
    std::vector<Stale> stale_;  // made stale by the change under way
    std::map<Inode, Node> nodes_;
    std::map<ItemIdentifier, Inode> byIdentifier_;
    // Of each folder being listed: the children that changes added meanwhile.
    std::map<Inode, std::set<Inode>> addedWhileListing_;
    Inode nextInode_ = rootInode + 1;
    Listing nextListing_ = 1;
    Stamp stamp_ = 0;
    std::map<ItemIdentifier, Stamp> retired_;  // the newest retirements, bounded
    std::set<ItemIdentifier> gone_;
};

}  // namespace platform::fileprovider
