/*
 * Plays both sides of a HostTree, the service with its listings and changes and the kernel with
 * its lookups, and checks the resulting names, inodes, freed nodes and staleness notices. A test
 * builds the tree from a root item, then lists folders from the top down, because a folder needs a
 * node before it can be listed and a listing before changes in it are followed. The parameterized
 * suites share one shape: the fixture test sets up a fixed tree, runs the case's function on it,
 * then makes the same checks for each case. Each test builds its own tree, so cases do not affect
 * one another.
 */
#include "Platform/FileProvider/Host/HostNameCodec.h"
#include "Platform/FileProvider/Host/HostTree.h"
#include "Platform/FileProvider/Model/ItemTemplate.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace platform::fileprovider;

// Leaves the size as ItemTemplate sets it; sized() below is for tests where the size matters. The
// root item is made by passing root as both identifier and parent.
ItemPointer item(std::string identifier, std::string parent, std::string name, bool folder = false) {
    auto result = std::make_shared<ItemTemplate>();
    result->identifier = std::move(identifier);
    result->parent = std::move(parent);
    result->name = std::move(name);
    result->type = folder ? ContentType::folder() : ContentType::data();
    return result;
}

// Held as a std::string so that it can serve as identifier and as parent in the builders, which
// take strings by value.
const std::string root(rootContainerItemIdentifier);

// Keeps the order in which children() gives the entries. Tests compare whole vectors, so they
// check that order too: it goes by name and not by arrival, as the page by page test shows, where
// kept.txt is listed before b.txt but expected after it.
std::vector<std::string> names(const HostTree& tree, HostTree::Inode folder) {
    std::vector<std::string> result;
    for (const auto& entry : tree.children(folder)) result.push_back(entry.localName);
    return result;
}

TEST(HostTree, TwoItemsOfOneNameGetDistinctNamesThatStayAcrossListings) {
    HostTree tree(item(root, root, "root", true));
    // Two items want a.txt, and ".." is a name that a directory reserves for its parent. The first
    // item gets the plain name, the second a mark and a 2 before the extension, and the dots are
    // replaced by full-width ones.
    tree.setListing(HostTree::rootInode, {item("1", root, "a.txt"), item("2", root, "a.txt"), item("3", root, "..")});
    EXPECT_EQ(names(tree, HostTree::rootInode), (std::vector<std::string>{"a.txt",
                                                                          "a\u201B"
                                                                          "2.txt",
                                                                          "\uFF0E\uFF0E"}));
    // Taken before the second listing to compare with afterwards: the kernel knows a file by its
    // inode, so listing an item again must not give it another.
    const auto first = tree.inodeOf("1");

    // Listed again in the other order: each item keeps its name and its inode.
    tree.setListing(HostTree::rootInode, {item("2", root, "a.txt"), item("1", root, "a.txt")});
    // Item 2 now comes first in the listing, yet the plain name stays with item 1. A name already
    // given wins over the order of a later listing.
    EXPECT_EQ(tree.child(HostTree::rootInode, "a.txt")->identifier, "1");
    EXPECT_EQ(tree.child(HostTree::rootInode,
                         "a\u201B"
                         "2.txt")
                  ->identifier,
              "2");
    EXPECT_EQ(tree.inodeOf("1"), first);
    EXPECT_FALSE(tree.child(HostTree::rootInode, "\uFF0E\uFF0E"));  // gone from the listing
}

TEST(HostTree, ChangesMoveRenameAndRemoveItems) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("10", root, "Docs", true), item("11", root, "x.txt")});
    const auto docs = *tree.inodeOf("10");
    // An empty listing still makes Docs a listed folder. Without it the tree would not follow the
    // move into Docs below, since apply() answers false for a folder that is not listed.
    tree.setListing(docs, {});

    // One change carries both a new parent and a new name, so x.txt must vanish from the root and
    // appear in Docs as y.txt in a single step.
    ASSERT_TRUE(tree.apply(item("11", "10", "y.txt")));  // moved and renamed on the service
    EXPECT_EQ(names(tree, HostTree::rootInode), (std::vector<std::string>{"Docs"}));
    EXPECT_EQ(names(tree, docs), (std::vector<std::string>{"y.txt"}));

    EXPECT_TRUE(tree.apply(item("12", root, "new.txt")));         // new in a listed folder
    // No node has the identifier 99, so there is no place to attach the item and apply() answers
    // false.
    EXPECT_FALSE(tree.apply(item("13", "99", "elsewhere.txt")));  // in a folder never listed here

    tree.remember(*tree.inodeOf("11"));  // the kernel holds it, so its node outlives the removal
    tree.remove("11");
    EXPECT_TRUE(names(tree, docs).empty());
    // The identifier still leads to the node after the removal, because the kernel's lookup keeps
    // it. That the item has left its folder shows in attached, not in a missing entry.
    EXPECT_FALSE(tree.entry(*tree.inodeOf("11"))->attached);
}

TEST(HostTree, APendingFileSurvivesListingsAndTakesItsItemWhenBound) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {});
    // A pending file has a name and an inode but no item of the service yet, so the inode is the
    // handle by which the test follows it to the end.
    const auto inode = tree.addPending(HostTree::rootInode, "draft.txt");
    // This listing does not name draft.txt. An ordinary item left out would be dropped, but a
    // pending one is unknown to the service, so its absence says nothing.
    tree.setListing(HostTree::rootInode, {item("5", root, "other.txt")});
    ASSERT_TRUE(tree.child(HostTree::rootInode, "draft.txt"));
    EXPECT_TRUE(tree.entry(inode)->pending());

    // Binding puts the service's item on the existing node rather than making a second one, so an
    // inode handed out while the file was pending stays valid.
    tree.bind(inode, item("6", root, "draft.txt"));
    EXPECT_EQ(tree.inodeOf("6"), inode);
    EXPECT_EQ(tree.child(HostTree::rootInode, "draft.txt")->identifier, "6");

    // An upload that gives the file a new identifier keeps its inode and name.
    tree.bind(inode, item("7", root, "draft.txt"));
    EXPECT_EQ(tree.inodeOf("7"), inode);
    // The old identifier must stop leading to the node; otherwise a later change to item 6 would
    // act on the file that is now item 7.
    EXPECT_FALSE(tree.inodeOf("6"));
}

// The kernel's lookups keep nodes; what it forgets and the service no longer lists is freed.
struct ForgetCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    // Runs once both the root and F have been listed, so it may look up any of F, a, x and y.
    std::function<void(HostTree&)> steps;
    // Must follow the order F, a, x, y in which the test collects them, since the two vectors are
    // compared element by element.
    std::vector<std::string> heldIdentifiers;  // besides the root
};

class HostTreeForget : public testing::TestWithParam<ForgetCase> {};

// Starts from a root holding F and a.txt, with x.txt and y.txt in F, and no lookups by the kernel.
// After the steps it asks for each identifier in turn and compares those that still have a node
// with the case's list.
TEST_P(HostTreeForget, KeepsOnlyWhatTheKernelOrTheListingsHold) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true), item("a", root, "a.txt")});
    tree.setListing(*tree.inodeOf("F"), {item("x", "F", "x.txt"), item("y", "F", "y.txt")});
    GetParam().steps(tree);
    std::vector<std::string> held;
    for (const auto& identifier : {"F", "a", "x", "y"})
        if (tree.inodeOf(identifier)) held.push_back(identifier);
    EXPECT_EQ(held, GetParam().heldIdentifiers);
    // The one added is the root. If "a" is removed, for example, F, x and y remain and the count
    // must be 4; a higher count would mean a node that is kept but no longer found by its
    // identifier.
    EXPECT_EQ(tree.nodeCount(), held.size() + 1);
    EXPECT_TRUE(tree.entry(HostTree::rootInode));
}

// Dereferences without a check, so the identifier must have a node when this is called. Cases that
// go on using a node after its removal therefore take the inode first.
HostTree::Inode inodeOf(const HostTree& tree, const char* identifier) { return *tree.inodeOf(identifier); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HostTreeForget,
    testing::Values(
        ForgetCase{"listedNodesStayWhileTheirFolderIsHeld", [](HostTree&) {}, {"F", "a", "x", "y"}},
        ForgetCase{"aForgottenFileStaysWhileItsFolderListsIt",
                   [](HostTree& tree) {
                       // One lookup counted and given back leaves the kernel's count at zero. The
                       // node stays all the same, because the root's listing still holds it.
                       tree.remember(inodeOf(tree, "a"));
                       tree.forget(inodeOf(tree, "a"), 1);
                   },
                   {"F", "a", "x", "y"}},
        ForgetCase{
            "aRemovedNodeTheKernelNeverHeldGoesAtOnce", [](HostTree& tree) { tree.remove("a"); }, {"F", "x", "y"}},
        ForgetCase{"aRemovedNodeGoesWhenTheKernelForgetsIt",
                   [](HostTree& tree) {
                       // Taken before remove(), because the last forget needs the inode of an item
                       // that is by then out of the listing.
                       const auto a = inodeOf(tree, "a");
                       // Two lookups make a count of 2. After remove() the first forget(a, 1)
                       // leaves 1, so the entry must still be there, and the second leaves 0,
                       // which frees it.
                       tree.remember(a);
                       tree.remember(a);
                       tree.remove("a");
                       tree.forget(a, 1);
                       EXPECT_TRUE(tree.entry(a));  // one lookup left
                       tree.forget(a, 1);
                   },
                   {"F", "x", "y"}},
        ForgetCase{"aForgottenFolderDropsTheChildrenTheKernelForgot",
                   [](HostTree& tree) {
                       // Both F and x are looked up, y is not. When F is forgotten its listing is
                       // given up: y, held by nothing else, goes, and x stays for the kernel. F
                       // itself stays because the root lists it.
                       const auto folder = inodeOf(tree, "F");
                       tree.remember(folder);
                       tree.remember(inodeOf(tree, "x"));
                       tree.forget(folder, 1);
                       EXPECT_FALSE(tree.entry(folder)->listed);  // listed again when next used
                   },
                   {"F", "a", "x"}},
        ForgetCase{"aChildForgottenAfterItsFolderGoesToo",
                   [](HostTree& tree) {
                       const auto folder = inodeOf(tree, "F");
                       tree.remember(folder);
                       tree.remember(inodeOf(tree, "x"));
                       tree.forget(folder, 1);
                       // Forgetting F has already dropped its listing, so the kernel's lookup was
                       // the last thing that held x. Giving it back frees x at once, unlike a.txt
                       // in the case above, whose folder still lists it.
                       tree.forget(inodeOf(tree, "x"), 1);
                   },
                   {"F", "a"}},
        ForgetCase{"aFolderThatLeftFreesItsChildrenUnlessHeld",
                   [](HostTree& tree) {
                       // The kernel holds y but not x. When the next listing leaves F out, F and x
                       // are freed, while y keeps its node although its folder is gone.
                       tree.remember(inodeOf(tree, "y"));
                       tree.setListing(HostTree::rootInode, {item("a", root, "a.txt")});
                   },
                   {"a", "y"}},
        ForgetCase{"anItemMovedOutOfAFolderThatLeftStays",
                   [](HostTree& tree) {
                       // The same listing drops F and names x under the root. The move must count
                       // before F's children are freed, or x would go with its old folder; y,
                       // named nowhere, does go.
                       tree.setListing(HostTree::rootInode, {item("a", root, "a.txt"), item("x", root, "x.txt")});
                   },
                   {"a", "x"}},
        ForgetCase{
            "theRootIsNeverFreed", [](HostTree& tree) { tree.forget(HostTree::rootInode, 5); }, {"F", "a", "x", "y"}}),
    [](const testing::TestParamInfo<ForgetCase>& info) { return std::string(info.param.name); });

// A service that lists a folder inside itself or its descendants: the entry is
// skipped, the folder stays where it was, the rest of the listing shows.
struct CycleCase {
    const char* name;
    // Runs on the chain root, A, B, C, in which C has been listed as empty. Checks special to a
    // case are made in here, the common ones afterwards in the test.
    std::function<void(HostTree&)> act;
};

class HostTreeCycles : public testing::TestWithParam<CycleCase> {};

// Builds A in the root, B in A and C in B, then lets the case try to close a loop. Whatever it
// did, the chain must read the same from the root down, and C must still name B as its parent. A
// loop would leave folders that no path from the root reaches.
TEST_P(HostTreeCycles, AFolderNeverEndsUpInsideItself) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("A", root, "A", true)});
    tree.setListing(*tree.inodeOf("A"), {item("B", "A", "B", true)});
    tree.setListing(*tree.inodeOf("B"), {item("C", "B", "C", true)});
    // Makes C a listed folder, so that a change moving something into it is not turned down merely
    // for want of a listing.
    tree.setListing(*tree.inodeOf("C"), {});

    GetParam().act(tree);

    EXPECT_EQ(names(tree, HostTree::rootInode), (std::vector<std::string>{"A"}));
    EXPECT_EQ(names(tree, *tree.inodeOf("A")), (std::vector<std::string>{"B"}));
    EXPECT_EQ(names(tree, *tree.inodeOf("B")), (std::vector<std::string>{"C"}));
    EXPECT_EQ(tree.entry(*tree.inodeOf("C"))->parent, *tree.inodeOf("B"));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, HostTreeCycles,
    testing::Values(
        CycleCase{"aFolderListedInItself",
                  [](HostTree& tree) {
                      // The entry for C names C itself as its parent. It is passed over, while
                      // f.txt from the same listing is linked.
                      tree.setListing(*tree.inodeOf("C"), {item("C", "C", "C", true), item("f", "C", "f.txt")});
                      EXPECT_EQ(names(tree, *tree.inodeOf("C")), (std::vector<std::string>{"f.txt"}));
                  }},
        CycleCase{"itsParentListedInIt",
                  [](HostTree& tree) {
                      // B is already the parent of C, so taking this entry would cut both off from
                      // A. B stays in A, and f.txt still shows.
                      tree.setListing(*tree.inodeOf("C"), {item("B", "C", "B", true), item("f", "C", "f.txt")});
                      EXPECT_EQ(names(tree, *tree.inodeOf("C")), (std::vector<std::string>{"f.txt"}));
                  }},
        CycleCase{"aGrandparentAndTheRootListedInIt",
                  [](HostTree& tree) {
                      // Covers ancestors further up than the parent: A is two levels above C, and
                      // the root is above everything. Both entries are passed over, which leaves C
                      // empty.
                      tree.setListing(*tree.inodeOf("C"), {item("A", "C", "A", true), item(root, "C", "root", true)});
                      EXPECT_TRUE(names(tree, *tree.inodeOf("C")).empty());
                  }},
        CycleCase{"aChangeMovingAFolderIntoItsDescendant",
                  [](HostTree& tree) { EXPECT_FALSE(tree.apply(item("A", "C", "A", true))); }},
        CycleCase{"aChangeMovingAFolderIntoADescendantNeverListed",
                  [](HostTree& tree) {
                      // D gets a node from C's listing but no listing of its own. A must be kept
                      // out of it like any other descendant, and the common checks then show that
                      // A has not moved.
                      tree.setListing(*tree.inodeOf("C"), {item("D", "C", "D", true)});
                      EXPECT_FALSE(tree.apply(item("A", "D", "A", true)));
                  }},
        CycleCase{"aChangeMovingAFolderIntoItself",
                  [](HostTree& tree) { EXPECT_FALSE(tree.apply(item("B", "B", "B", true))); }}),
    [](const testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// Builds a file with a known size, so that a case can change the size alone and see whether the
// kernel's attributes are reported as stale.
ItemPointer sized(std::string identifier, std::string parent, std::string name, std::int64_t size) {
    auto result = std::make_shared<ItemTemplate>();
    result->identifier = std::move(identifier);
    result->parent = std::move(parent);
    result->name = std::move(name);
    result->type = ContentType::data();
    result->size = size;
    return result;
}

// What the kernel was given goes stale when its node changes: the tree tells
// which entry (folder and name) or which node's attributes, and nothing for
// what the kernel does not hold or what did not change.
struct StaleCase {
    const char* name;
    // Makes the change under test. Everything told before it is ruled out by an assertion in the
    // test, so what is collected comes from this call.
    std::function<void(HostTree&)> change;
    // A function rather than a fixed list, because inodes are known only once the tree exists. It
    // is called after the change and sees the tree as the change left it.
    std::function<std::vector<HostTree::Stale>(const HostTree&)> expected;
};

class HostTreeStale : public testing::TestWithParam<StaleCase> {};

// Sets up F, a.txt of size 3 and b.txt of size 4, and has the kernel hold a.txt and F but not
// b.txt. The case then makes its change, and the notices must match the expected ones exactly, in
// order and without extras.
TEST_P(HostTreeStale, TellsWhatTheKernelHoldsThatAChangeMadeStale) {
    HostTree tree(item(root, root, "root", true));
    std::vector<HostTree::Stale> told;
    // Appends rather than replaces, since one change may reach the sink in several calls and a
    // case may make several changes.
    tree.setStaleSink([&](std::vector<HostTree::Stale> stale) { told.insert(told.end(), stale.begin(), stale.end()); });
    tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true), sized("a", root, "a.txt", 3),
                                          sized("b", root, "b.txt", 4)});
    // Lists F as empty, so that the case that moves a.txt into it is a change the tree follows.
    tree.setListing(*tree.inodeOf("F"), {});
    tree.rememberChild(HostTree::rootInode, "a.txt");  // the kernel holds a.txt, not b.txt
    tree.remember(*tree.inodeOf("F"));
    // Neither a first listing nor a lookup makes anything stale. Anything told here would be
    // mistaken for an effect of the change.
    ASSERT_TRUE(told.empty());

    GetParam().change(tree);
    EXPECT_EQ(told, GetParam().expected(tree));
}

// Shortens the common case of a single notice. With a name it means that entry of the folder; with
// an empty name the inode is the node itself, whose attributes are stale.
std::vector<HostTree::Stale> entryOf(HostTree::Inode folder, std::string name) { return {{folder, std::move(name)}}; }

INSTANTIATE_TEST_SUITE_P(
    Changes, HostTreeStale,
    testing::Values(
        StaleCase{"aHeldFileRenamed", [](HostTree& tree) { tree.apply(sized("a", root, "c.txt", 3)); },
                  [](const HostTree&) { return entryOf(HostTree::rootInode, "a.txt"); }},
        StaleCase{"aHeldFileMoved", [](HostTree& tree) { tree.apply(sized("a", "F", "a.txt", 3)); },
                  [](const HostTree&) { return entryOf(HostTree::rootInode, "a.txt"); }},
        StaleCase{"aHeldFileDeleted", [](HostTree& tree) { tree.remove("a"); },
                  [](const HostTree&) { return entryOf(HostTree::rootInode, "a.txt"); }},
        StaleCase{"aHeldFileGoneFromAListing",
                  [](HostTree& tree) {
                      // Leaves a.txt out and keeps F and b.txt as they were, so the single notice
                      // expected is for the name that went away.
                      tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true), sized("b", root, "b.txt", 4)});
                  },
                  [](const HostTree&) { return entryOf(HostTree::rootInode, "a.txt"); }},
        StaleCase{"aHeldFileOfAnotherSize", [](HostTree& tree) { tree.apply(sized("a", root, "a.txt", 30)); },
                  [](const HostTree& tree) { return entryOf(*tree.inodeOf("a"), ""); }},
        StaleCase{"aHeldFileListedAgainUnchanged",
                  [](HostTree& tree) {
                      // Repeats the first listing with the same names, types and sizes. A notice
                      // here would make the kernel drop what is still good at each listing.
                      tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true), sized("a", root, "a.txt", 3),
                                                            sized("b", root, "b.txt", 4)});
                  },
                  [](const HostTree&) { return std::vector<HostTree::Stale>{}; }},
        StaleCase{"aHeldFileTurnedFolder", [](HostTree& tree) { tree.apply(item("a", root, "a.txt", true)); },
                  [](const HostTree& tree) {
                      // A change of type makes both kinds stale: the node's attributes, and the
                      // entry that leads to it. The comparison is ordered, so the node comes
                      // first.
                      return std::vector<HostTree::Stale>{{*tree.inodeOf("a"), ""}, {HostTree::rootInode, "a.txt"}};
                  }},
        StaleCase{"aFileTheKernelNeverHeldRenamedResizedAndDeleted",
                  [](HostTree& tree) {
                      // The kernel holds nothing of b.txt, so a new name, a size going from 4 to
                      // 40 and a removal all pass without a notice.
                      tree.apply(sized("b", root, "d.txt", 40));
                      tree.remove("b");
                  },
                  [](const HostTree&) { return std::vector<HostTree::Stale>{}; }},
        StaleCase{"aHeldFolderRenamed", [](HostTree& tree) { tree.apply(item("F", root, "Dossier", true)); },
                  [](const HostTree&) { return entryOf(HostTree::rootInode, "Folder"); }},
        StaleCase{"aLocalFileTheServiceNamedOtherwise",
                  [](HostTree& tree) {
                      const auto draft = tree.addPending(HostTree::rootInode, "draft.txt");
                      // Gives the kernel a hold on the node; without it the binding below would
                      // have nothing to report.
                      tree.remember(draft);
                      tree.setLocal(draft, false);  // its save reached the service
                      // The service answers with another name than the one the file was made
                      // under, so the kernel's entry for draft.txt no longer leads anywhere.
                      tree.bind(draft, sized("n", root, "draft (2).txt", 0));
                  },
                  [](const HostTree& tree) {
                      // Item n sits on the node that was the draft. Its attributes are told first,
                      // then the name it had in the root.
                      return std::vector<HostTree::Stale>{{*tree.inodeOf("n"), ""}, {HostTree::rootInode, "draft.txt"}};
                  }},
        StaleCase{"aNameTheKernelGaveANodeTheTreeHasElsewhere",
                  [](HostTree& tree) { tree.nameStale(HostTree::rootInode, "x.txt"); },
                  [](const HostTree&) { return entryOf(HostTree::rootInode, "x.txt"); }}),
    [](const testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

// Two items of one name: the second is shown under a marked name until the
// first leaves that name, whatever change takes it away; then the kernel's
// entries of both names go stale.
struct FreedNameCase {
    const char* name;
    // Takes a.txt away from item 1 in one way or another. It must leave item 2 in the root, since
    // the test then looks for it there.
    std::function<void(HostTree&)> change;
};

class HostTreeFreedName : public testing::TestWithParam<FreedNameCase> {};

// Item 1 holds a.txt and item 2 the marked name. Once the change has freed a.txt, item 2 must be
// found under it with the same inode, and the marked name must be gone.
TEST_P(HostTreeFreedName, GoesBackToTheItemKeptFromIt) {
    const std::string marked = "a\u201B"
                               "2.txt";
    HostTree tree(item(root, root, "root", true));
    std::vector<HostTree::Stale> told;
    tree.setStaleSink([&](std::vector<HostTree::Stale> stale) { told.insert(told.end(), stale.begin(), stale.end()); });
    tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true), item("1", root, "a.txt")});
    // Needed by the case that moves item 1 into F, since the tree follows changes in listed
    // folders.
    tree.setListing(*tree.inodeOf("F"), {});
    tree.apply(item("2", root, "a.txt"));  // the feed brings a second one before the first is gone
    ASSERT_EQ(tree.child(HostTree::rootInode, marked)->identifier, "2");
    // The kernel looks up both names, so that both count as held and the tree has to report both.
    tree.rememberChild(HostTree::rootInode, "a.txt");
    tree.rememberChild(HostTree::rootInode, marked);
    const auto second = *tree.inodeOf("2");

    GetParam().change(tree);
    ASSERT_TRUE(tree.child(HostTree::rootInode, "a.txt"));
    EXPECT_EQ(tree.child(HostTree::rootInode, "a.txt")->identifier, "2");
    EXPECT_EQ(tree.inodeOf("2"), second);
    EXPECT_FALSE(tree.child(HostTree::rootInode, marked));
    // The kernel may remember a.txt as item 1, so it must be told even though the name exists
    // again. The search allows for other notices, as some cases change more than these two names.
    EXPECT_NE(std::find(told.begin(), told.end(), HostTree::Stale{HostTree::rootInode, "a.txt"}), told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), HostTree::Stale{HostTree::rootInode, marked}), told.end());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HostTreeFreedName,
    testing::Values(FreedNameCase{"itsHolderDeleted", [](HostTree& tree) { tree.remove("1"); }},
                    FreedNameCase{"itsHolderRenamed", [](HostTree& tree) { tree.apply(item("1", root, "b.txt")); }},
                    FreedNameCase{"itsHolderMoved", [](HostTree& tree) { tree.apply(item("1", "F", "a.txt")); }},
                    FreedNameCase{"itsHolderGoneFromAListing",
                                  [](HostTree& tree) {
                                      tree.setListing(HostTree::rootInode,
                                                      {item("F", root, "Folder", true), item("2", root, "a.txt")});
                                  }},
                    FreedNameCase{"itsHolderReplacedByAnUpload",
                                  [](HostTree& tree) {
                                      // Item 1 is bound to a node that was made for b.txt. An
                                      // identifier has one node, so the older node gives up item 1
                                      // and with it the name a.txt.
                                      const auto pending = tree.addPending(HostTree::rootInode, "b.txt");
                                      tree.bind(pending, item("1", root, "b.txt"));
                                  }}),
    [](const testing::TestParamInfo<FreedNameCase>& info) { return std::string(info.param.name); });

TEST(HostTree, AListingPageByPageLinksEachPageAsItComesAndEndsWithItsLastPage) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true)});
    const auto folder = *tree.inodeOf("F");
    // The earlier listing leaves one item that the new listing will repeat and one that it will
    // not, to tell apart what stays and what goes.
    tree.setListing(folder, {item("old", "F", "old.txt"), item("kept", "F", "kept.txt")});
    // Unknown to the service, so no page names it; it must still be there when the last page ends
    // the listing.
    const auto pending = tree.addPending(folder, "draft.txt");

    // Listed again.
    const auto listing = tree.beginListing(folder);
    // The false says that more pages follow. The entries come back in the order of the page,
    // kept.txt and then b.txt, which is why index 1 is b.txt below.
    const auto first = tree.listPage(folder, listing, {item("kept", "F", "kept.txt"), item("b", "F", "b.txt")}, false);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].localName, "b.txt");
    EXPECT_EQ(tree.child(folder, "b.txt")->inode, first[1].inode);  // in the tree before the last page
    EXPECT_TRUE(tree.child(folder, "old.txt"));                       // gone only once the listing is whole

    // A change meanwhile is followed, and what it adds is not taken for gone by the end of the listing.
    EXPECT_TRUE(tree.apply(item("new", "F", "new.txt")));
    // The same item again on a later page is listed once.
    const auto last = tree.listPage(folder, listing, {item("b", "F", "b.txt"), item("c", "F", "c.txt")}, true);
    // The page holds b and c, but b was given with the first page, so c alone comes back. A reader
    // that passes the pages on would otherwise show b.txt twice.
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].localName, "c.txt");

    EXPECT_TRUE(tree.entry(folder)->listed);
    // Combines both pages, the change that came between them and the pending file. Only old.txt,
    // which none of these named, is missing.
    EXPECT_EQ(names(tree, folder), (std::vector<std::string>{"b.txt", "c.txt", "draft.txt", "kept.txt", "new.txt"}));
    EXPECT_TRUE(tree.entry(pending)->attached);
    // The kernel never looked old.txt up, so once the listing has ended without it nothing holds
    // its node.
    EXPECT_FALSE(tree.inodeOf("old"));
}

TEST(HostTree, AnAbandonedListingLeavesItsFolderUnlistedAndChangesNoLongerFollowIt) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("F", root, "Folder", true)});
    const auto folder = *tree.inodeOf("F");
    const auto listing = tree.beginListing(folder);
    tree.listPage(folder, listing, {item("a", "F", "a.txt")}, false);
    // Ends the listing without a last page. The tree cannot know what else the folder holds, so F
    // must not pass for listed with a.txt alone.
    tree.abandonListing(folder, listing);

    EXPECT_FALSE(tree.entry(folder)->listed);
    // With F unlisted there is no listing to keep up to date, so the change is turned down;
    // new.txt would come with the next listing.
    EXPECT_FALSE(tree.apply(item("new", "F", "new.txt")));
    // A page of the abandoned listing coming late changes nothing.
    EXPECT_TRUE(tree.listPage(folder, listing, {item("late", "F", "late.txt")}, true).empty());
    EXPECT_FALSE(tree.entry(folder)->listed);
    EXPECT_FALSE(tree.child(folder, "late.txt"));
}

}  // namespace
