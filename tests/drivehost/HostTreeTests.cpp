#include "Platform/FileProvider/HostNameCodec.h"
#include "Platform/FileProvider/HostTree.h"
#include "Platform/FileProvider/ItemTemplate.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::fileprovider;

ItemPointer item(std::string identifier, std::string parent, std::string name, bool folder = false) {
    auto result = std::make_shared<ItemTemplate>();
    result->identifier = std::move(identifier);
    result->parent = std::move(parent);
    result->name = std::move(name);
    result->type = folder ? ContentType::folder() : ContentType::data();
    return result;
}

const std::string root(rootContainerItemIdentifier);

std::vector<std::string> names(const HostTree& tree, HostTree::Inode folder) {
    std::vector<std::string> result;
    for (const auto& entry : tree.children(folder)) result.push_back(entry.localName);
    return result;
}

TEST(HostTree, TwoItemsOfOneNameGetDistinctNamesThatStayAcrossListings) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("1", root, "a.txt"), item("2", root, "a.txt"), item("3", root, "..")});
    EXPECT_EQ(names(tree, HostTree::rootInode),
              (std::vector<std::string>{"a.txt", "a\u201B" "2.txt", "\uFF0E\uFF0E"}));
    const auto first = tree.inodeOf("1");

    // Listed again in the other order: each item keeps its name and its inode.
    tree.setListing(HostTree::rootInode, {item("2", root, "a.txt"), item("1", root, "a.txt")});
    EXPECT_EQ(tree.child(HostTree::rootInode, "a.txt")->identifier, "1");
    EXPECT_EQ(tree.child(HostTree::rootInode, "a\u201B" "2.txt")->identifier, "2");
    EXPECT_EQ(tree.inodeOf("1"), first);
    EXPECT_FALSE(tree.child(HostTree::rootInode, "\uFF0E\uFF0E"));  // gone from the listing
}

TEST(HostTree, ChangesMoveRenameAndRemoveItems) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {item("10", root, "Docs", true), item("11", root, "x.txt")});
    const auto docs = *tree.inodeOf("10");
    tree.setListing(docs, {});

    ASSERT_TRUE(tree.apply(item("11", "10", "y.txt")));  // moved and renamed on the service
    EXPECT_EQ(names(tree, HostTree::rootInode), (std::vector<std::string>{"Docs"}));
    EXPECT_EQ(names(tree, docs), (std::vector<std::string>{"y.txt"}));

    EXPECT_TRUE(tree.apply(item("12", root, "new.txt")));  // new in a listed folder
    EXPECT_FALSE(tree.apply(item("13", "99", "elsewhere.txt")));  // in a folder never listed here

    tree.remove("11");
    EXPECT_TRUE(names(tree, docs).empty());
    EXPECT_FALSE(tree.entry(*tree.inodeOf("11"))->attached);
}

TEST(HostTree, APendingFileSurvivesListingsAndTakesItsItemWhenBound) {
    HostTree tree(item(root, root, "root", true));
    tree.setListing(HostTree::rootInode, {});
    const auto inode = tree.addPending(HostTree::rootInode, "draft.txt");
    tree.setListing(HostTree::rootInode, {item("5", root, "other.txt")});
    ASSERT_TRUE(tree.child(HostTree::rootInode, "draft.txt"));
    EXPECT_TRUE(tree.entry(inode)->pending());

    tree.bind(inode, item("6", root, "draft.txt"));
    EXPECT_EQ(tree.inodeOf("6"), inode);
    EXPECT_EQ(tree.child(HostTree::rootInode, "draft.txt")->identifier, "6");

    // An upload that gives the file a new identifier keeps its inode and name.
    tree.bind(inode, item("7", root, "draft.txt"));
    EXPECT_EQ(tree.inodeOf("7"), inode);
    EXPECT_FALSE(tree.inodeOf("6"));
}

}  // namespace
