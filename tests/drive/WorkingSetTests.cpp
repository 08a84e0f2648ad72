/*
 * Checks how changes on the drive reach the host through the working set. The enumerator reads the
 * change feed page by page, then lists folders again and compares them with the cached child
 * lists; its anchor joins the feed cursor and a folder counter as `cursor|counter`. Tests set up
 * the fake drive and the cache, run the host helper from a chosen anchor, then check the batches,
 * the logged requests and the cache. Order matters: a folder has to be listed into the cache
 * before the service changes, or the refresh has nothing to compare with.
 */
#include "Vennacor/WorkingSetEnumerator.h"
#include "tests/drive/DriveExtensionFixture.h"

#include <nlohmann/json.hpp>

using namespace drivetests;
using vennacor::WorkingSetEnumerator;

namespace {

fp::SyncAnchor anchor(const std::string& text) { return fp::dataFromText(text); }

}  // namespace

TEST(WorkingSetAnchor, ParsesCursorAndCounter) {
    struct Case {
        fp::SyncAnchor bytes;
        std::string cursor;
        std::int64_t counter;
    };
    // The text is cut at its first bar, and what follows has to be a number as a whole, or the
    // counter falls back to 0. So `a|b|4` gives cursor `a` and counter 0, because `b|4` is no
    // number, while `+4` is read as 4. Twenty nines overflow 64 bits and also give 0. Bytes that
    // are not text give cursor `0`, the start of the feed.
    const Case cases[] = {
        {anchor("c81|3"), "c81", 3},
        {anchor("c81"), "c81", 0},
        {anchor("c81|x"), "c81", 0},
        {anchor("|"), "", 0},
        {anchor(""), "", 0},
        {anchor("a|b|4"), "a", 0},
        {anchor("c|+4"), "c", 4},
        {anchor("c|"), "c", 0},
        {fp::Data{0xFF, 0xFE}, "0", 0},
        {anchor("c|99999999999999999999"), "c", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkingSetEnumerator::parseAnchor(c.bytes), (WorkingSetEnumerator::Anchor{c.cursor, c.counter}))
            << textOf(c.bytes);
    }
    EXPECT_EQ(textOf(WorkingSetEnumerator::makeAnchor("c81", 3)), "c81|3");
}

TEST_F(DriveExtensionTest, TheWorkingSetListsNoItemsAndStartsFromTheStoredAnchor) {
    // Items of the working set come as changes, so listing it as a container gives an empty
    // result.
    const auto listed = host.enumerateAll(fp::ItemIdentifier(fp::workingSetContainerItemIdentifier));
    EXPECT_TRUE(listed.items.empty());
    cache->writeCursor("c81");
    cache->writeFolderCounter(3);
    WorkingSetEnumerator enumerator(api, cache);
    // The anchor is put together from the two values just stored in the cache.
    EXPECT_EQ(textOf(host.currentSyncAnchor(enumerator)), "c81|3");
}

TEST_F(DriveExtensionTest, TheChangeFeedIsFollowedPageByPageBeforeAnyFolderRefresh) {
    // Five files in pages of two make three feed pages. The direct call below takes the first, and
    // the followed run takes the other two, which is why it has two batches.
    drive.setPageSize(2);
    for (int index = 0; index < 5; ++index) drive.addFile(0, "f" + std::to_string(index), "x");
    WorkingSetEnumerator enumerator(api, cache);

    auto batch = host.enumerateChanges(enumerator, anchor("0|0"));
    EXPECT_TRUE(batch.moreComing);
    // The cursor has moved past two changes, while the counter is still 0 because no folder has
    // been refreshed.
    EXPECT_EQ(textOf(*batch.anchor), "2|0");
    EXPECT_EQ(namesOf(batch.items), (std::vector<std::string>{"f0", "f1"}));
    EXPECT_EQ(parentsOf(batch.items)[0], fp::rootContainerItemIdentifier);
    EXPECT_TRUE(listings().empty()) << "no folder is refreshed while the feed has more";
    // The cursor is stored after each page, not at the end of the run.
    EXPECT_EQ(cache->readCursor(), "2");

    const auto run = host.followWorkingSet(*batch.anchor);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.batches.size(), 2u);
    // Request 0 belongs to the direct call above, so index 1 is the first one of the followed run.
    EXPECT_EQ(server.requestsTo("GET", "/api/v1/drive/changes")[1].param("since"), "2");
    // The last batch refreshed the root, which the cache had no child list for.
    EXPECT_EQ(textOf(run.anchor), "5|1");
    EXPECT_EQ(cache->readFolderCounter(), 1);
    EXPECT_EQ(cache->listing(0)->size(), 5u);
    EXPECT_FALSE(listings().empty());
}

TEST_F(DriveExtensionTest, AResetEmptiesTheCacheAndReadsTheFeedFromTheStart) {
    const auto kept = drive.addFile(0, "a", "x");
    // Item 999 and folder 77 exist in the cache alone. The drive cannot report them as deleted, so
    // their absence at the end shows that the reset emptied the cache.
    cache->apply({vennacor::DriveItem{999, false, "stale", 0, 0, {}, {}, "r", false, false}});
    cache->setListing(77, {999}, false);
    drive.requestReset();
    const auto run = host.followWorkingSet(anchor("41|2"));
    ASSERT_FALSE(run.error);
    const auto asked = server.requestsTo("GET", "/api/v1/drive/changes");
    // The request with cursor 41 is answered by the reset, and the same run asks again from `0`.
    // The host sees no error.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].param("since"), "41");
    EXPECT_EQ(asked[1].param("since"), "0");
    EXPECT_FALSE(cache->item(999));
    EXPECT_FALSE(cache->listing(77));
    // The real file is back because the second reading of the feed delivered it.
    EXPECT_TRUE(cache->item(kept));
}

TEST_F(DriveExtensionTest, DeletionsInTheFeedAreReportedAndDropped) {
    const auto gone = drive.addFile(0, "a", "x");
    // Brings the file into the cache, so that its absence at the end means it was dropped.
    host.followWorkingSet(anchor("0|0"));
    api->deleteItem(gone);
    // Id 0 is the root, which has to be reported under the root container's identifier and not as
    // `0`.
    server.handle("GET", "/api/v1/drive/changes", [gone](const testsupport::ServedRequest&) {
        return testsupport::Reply::json(
            200, R"({"items":[{"id":)" + std::to_string(gone) +
                     R"(,"name":"a","deleted":true},{"id":0,"name":"","deleted":true}],"cursor":"c9"})");
    });
    const auto run = host.followWorkingSet(anchor("c1|0"));
    ASSERT_FALSE(run.error);
    // The feed's own report comes first; the root's refresh then finds the id gone from its list too.
    const auto& deleted = run.batches[0].deleted;
    ASSERT_GE(deleted.size(), 2u);
    EXPECT_EQ(std::vector<fp::ItemIdentifier>(deleted.begin(), deleted.begin() + 2),
              (std::vector<fp::ItemIdentifier>{std::to_string(gone), std::string(fp::rootContainerItemIdentifier)}));
    EXPECT_FALSE(cache->item(gone));
}

namespace {

// Answers the change feed with nothing new, so only folder refreshes report.
void quietFeed(testsupport::FakeServer& server) {
    server.handle("GET", "/api/v1/drive/changes", [](const testsupport::ServedRequest&) {
        return testsupport::Reply::json(200, R"({"items":[],"cursor":"c81"})");
    });
}

}  // namespace

TEST_F(DriveExtensionTest, AFolderRefreshReportsWhatChangedInsideTheFolder) {
    const auto folder = drive.addFolder(0, "Dossier");
    const auto renamed = drive.addFile(folder, "a.txt", "a");
    const auto removed = drive.addFile(folder, "b.txt", "b");
    const auto same = drive.addFile(folder, "c.txt", "c");
    // These two listings store the state that the refresh compares with. The changes below go to
    // the service without touching the cache.
    listFolder(0);
    listFolder(folder);
    quietFeed(server);
    api->update(renamed, "a2.txt", std::nullopt);
    api->deleteItem(removed);
    const auto added = drive.addFile(folder, "d.txt", "d");
    // Changing the cached copy instead of the file on the drive gives the same difference when the
    // two are compared.
    auto sized = *cache->item(same);
    sized.size = 999;  // a size change alone is no change
    cache->apply({sized});
    // The stored 7 differs from the 3 in the anchor on purpose: the run ends at 8, so it counts on
    // from the stored value. Several changes in one folder raise it by one.
    cache->writeFolderCounter(7);

    const auto run = host.followWorkingSet(anchor("c80|3"));
    ASSERT_FALSE(run.error);
    EXPECT_EQ(namesOf(run.updated), (std::vector<std::string>{"a2.txt", "d.txt"}));
    for (const auto& parent : parentsOf(run.updated)) EXPECT_EQ(parent, std::to_string(folder));
    EXPECT_EQ(run.deleted, std::vector<fp::ItemIdentifier>{std::to_string(removed)});
    EXPECT_EQ(textOf(run.anchor), "c81|8");
    EXPECT_EQ(cache->readFolderCounter(), 8);
    EXPECT_FALSE(cache->item(removed));
    // The new child list follows the drive, without the deleted id and with the added one last.
    EXPECT_EQ(cache->listing(folder), (std::vector<std::int64_t>{renamed, same, added}));

    // Nothing new: the counter stays.
    const auto quiet = host.followWorkingSet(anchor("c81|8"));
    EXPECT_TRUE(quiet.updated.empty());
    EXPECT_TRUE(quiet.deleted.empty());
    EXPECT_EQ(textOf(quiet.anchor), "c81|8");
}

TEST_F(DriveExtensionTest, AFileMovedElsewhereIsNoDeletionOfTheFolderItLeft) {
    const auto folder = drive.addFolder(0, "Dossier");
    const auto moved = drive.addFile(folder, "a.txt", "a");
    listFolder(0);
    listFolder(folder);
    quietFeed(server);
    // When the folder's list turns out to lack the file, the root's refresh has already cached it
    // with parent 0. That tells a move from a deletion.
    api->update(moved, std::nullopt, 0);  // into the root, refreshed before the folder

    const auto run = host.followWorkingSet(anchor("c80|0"));
    ASSERT_FALSE(run.error);
    EXPECT_EQ(namesOf(run.updated), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(parentsOf(run.updated), std::vector<std::string>{std::string(fp::rootContainerItemIdentifier)});
    EXPECT_TRUE(run.deleted.empty()) << "the folder it left does not report it deleted";
    ASSERT_TRUE(cache->item(moved));
    EXPECT_EQ(cache->item(moved)->parent, 0);
    EXPECT_EQ(cache->listing(folder), std::vector<std::int64_t>{});
}

TEST_F(DriveExtensionTest, AFailingOrLockedFolderIsSkippedWithoutStoppingTheRun) {
    const auto locked = drive.addFolder(0, "Coffre", true);
    const auto folder = drive.addFolder(0, "Dossier");
    listFolder(0);
    listFolder(folder);
    // A cached child list makes the locked folder a candidate for the refresh. Without it, the
    // check that it is not listed would prove nothing.
    cache->setListing(locked, {}, false);
    quietFeed(server);
    drive.addFile(folder, "new.txt", "n");
    const auto rootBefore = cache->listing(0);
    // Drops the requests of the set-up, so `listings()` shows this run alone.
    server.clearLog();
    // The root is refreshed first; its listing fails.
    server.addFault("GET", "/api/v1/drive/items", testsupport::Fault::status(500));

    const auto run = host.followWorkingSet(anchor("c80|0"));
    ASSERT_FALSE(run.error);
    EXPECT_EQ(namesOf(run.updated), std::vector<std::string>{"new.txt"});
    // A failed listing leaves the old child list as it was, even though the feed has moved on.
    EXPECT_EQ(cache->listing(0), rootBefore);
    for (const auto& request : listings()) EXPECT_NE(request.param("parent"), std::to_string(locked));
    EXPECT_EQ(textOf(run.anchor), "c81|1");
}

TEST_F(DriveExtensionTest, ARunRefreshesTheRootAndFortyOtherFolders) {
    // Sixty folders with a cached list are more than one run takes: 1 root and 40 others make 41
    // requests, and 20 folders are left. The root is asked for although the cache has no list for
    // it.
    for (std::int64_t folder = 1; folder <= 60; ++folder) cache->setListing(folder, {}, false);
    quietFeed(server);
    host.followWorkingSet(anchor("c|0"));
    const auto asked = listings();
    ASSERT_EQ(asked.size(), 41u);
    EXPECT_EQ(asked[0].param("parent"), "0");
}

TEST_F(DriveExtensionTest, AFeedFailureEndsTheRunWithoutMovingTheCursor) {
    cache->writeCursor("c5");
    server.addFault("GET", "/api/v1/drive/changes", testsupport::Fault::status(401));
    const auto run = host.followWorkingSet(anchor("c5|2"));
    EXPECT_EQ(run.error, fp::ProviderError::fileProvider(fp::FileProviderErrorCode::notAuthenticated));
    // The error is the only call the observer gets; no update or deletion is reported before it.
    EXPECT_EQ(run.batches[0].calls, std::vector<std::string>{"error"});
    EXPECT_EQ(cache->readCursor(), "c5");
    EXPECT_TRUE(listings().empty());
}

TEST_F(DriveExtensionTest, TrashingFromTheHostIsFollowedThroughTheWorkingSet) {
    const auto id = drive.addFile(0, "a.txt", "a");
    // Catches up first, so the second run has just the trashing to follow.
    host.followWorkingSet();
    host.modifyItem(templateOf(id, "a.txt", std::string(fp::trashContainerItemIdentifier)), {}, {});
    ASSERT_EQ(host.signals().size(), 1u);
    const auto run = host.followWorkingSet();
    ASSERT_FALSE(run.deleted.empty());
    // The feed and the root's refresh may both report the id, so the test checks the identifiers
    // and not their number.
    for (const auto& identifier : run.deleted) EXPECT_EQ(identifier, std::to_string(id));
}
