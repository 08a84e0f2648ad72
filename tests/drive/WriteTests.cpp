/*
 * Checks what the extension sends to the drive, and what it answers the host, when items are
 * created, changed, trashed or deleted. Each test puts items on the fake drive, often lists their
 * folder so the cache knows them, and hands a template with changed fields to the host helper. It
 * then compares the answer, the logged requests, the drive's items and the cache. For new contents
 * the base revision decides with the folder's current listing: the same item at the same revision
 * is replaced, anything else in its place leads to a conflict copy next to it.
 */
#include "Platform/Log/Log.h"
#include "tests/drive/DriveExtensionFixture.h"

#include <nlohmann/json.hpp>

using namespace drivetests;

namespace {

const auto noSuchItem = fp::ProviderError::fileProvider(fp::FileProviderErrorCode::noSuchItem);

// The revision goes into the first half of the version and the second half stays empty. The fake
// drive gives a file `r1` unless told otherwise, so `r1` is a current base here and `r0` an
// outdated one.
fp::ItemVersion baseVersion(const std::string& rev) { return {fp::dataFromText(rev), {}}; }

}  // namespace

TEST_F(DriveExtensionTest, CreatingAFolderSendsOneCreation) {
    const auto parent = drive.addFolder(0, "Equipe");
    auto folder = templateOf(0, "Rapports", std::to_string(parent));
    folder->type = fp::ContentType::folder();
    // A file handed over with a folder plays no part: the expected body holds just the parent and
    // the name.
    const auto created = host.createItem(folder, localFile("ignored", "x"));
    ASSERT_FALSE(created.error) << created.error->what();
    EXPECT_EQ(created.item->filename(), "Rapports");
    EXPECT_EQ(created.item->parentItemIdentifier(), std::to_string(parent));
    EXPECT_TRUE(created.remainingFields.empty());
    EXPECT_FALSE(created.shouldFetchContent);
    const auto sent = server.requestsTo("POST", "/api/v1/drive/folders");
    ASSERT_EQ(sent.size(), 1u);
    // Both sides are parsed, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body),
              nlohmann::json::parse(R"({"parent":)" + std::to_string(parent) + R"(,"name":"Rapports"})"));
    // The new folder itself is cached at once, from the answer to the creation.
    EXPECT_EQ(cache->item(std::stoll(created.item->itemIdentifier()))->name, "Rapports");
    EXPECT_FALSE(cache->listing(parent)) << "the parent's child list waits for its next listing";
}

TEST_F(DriveExtensionTest, CreatingAFileUploadsItsContents) {
    auto file = templateOf(0, "notes.txt", std::string(fp::rootContainerItemIdentifier));
    file->type = fp::ContentType::forFilenameExtension("txt");
    const auto created = host.createItem(file, localFile("notes.txt", "bonjour"));
    ASSERT_FALSE(created.error) << created.error->what();
    // The template carried id 0; the real id is known only from the service's answer.
    const auto id = std::stoll(created.item->itemIdentifier());
    EXPECT_EQ(drive.uploadedContent(id), "bonjour");
    EXPECT_EQ(drive.item(id)->parent, 0);
    EXPECT_TRUE(cache->item(id));
}

TEST_F(DriveExtensionTest, CreationsThatAreRefused) {
    // Collects the log lines written while it is in scope.
    platform::log::CapturingSink logs;
    auto inTrash = templateOf(0, "a.txt", std::string(fp::trashContainerItemIdentifier));
    EXPECT_EQ(host.createItem(inTrash, localFile("a.txt", "a")).error, noSuchItem);
    EXPECT_TRUE(logs.contains("createItem refused: parent is the trash"));
    // The refusal is logged in plain words, and the platform's error text must not show up in any
    // line.
    for (const auto& line : logs.lines())
        EXPECT_EQ(line.message.find("NSFileProvider"), std::string::npos) << line.message;

    auto link = templateOf(0, "lien", std::string(fp::rootContainerItemIdentifier));
    // A symbolic link is refused for its type, even though contents come with it.
    link->type = fp::ContentType::symbolicLink();
    EXPECT_EQ(host.createItem(link, localFile("lien", "a")).error,
              fp::ProviderError::fileProvider(fp::FileProviderErrorCode::cannotSynchronize));

    auto withoutContents = templateOf(0, "vide.txt", std::string(fp::rootContainerItemIdentifier));
    // A file needs contents to upload. Without them the creation is refused and no empty file is
    // made.
    EXPECT_EQ(host.createItem(withoutContents).error, noSuchItem);

    drive.addFolder(0, "Double");
    auto taken = templateOf(0, "Double", std::string(fp::rootContainerItemIdentifier));
    taken->type = fp::ContentType::folder();
    EXPECT_EQ(host.createItem(taken).error,
              fp::ProviderError::fileProvider(fp::FileProviderErrorCode::filenameCollision));
    // The one request is the name collision, which the service had to detect. The folder already
    // there was added straight to the fake drive, and the three refusals before it sent neither a
    // folder creation nor an upload.
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/drive/folders").size(), 1u);
    EXPECT_TRUE(server.requestsTo("POST", "/api/v1/drive/uploads").empty());
}

TEST_F(DriveExtensionTest, RenamesAndMovesSendOnlyWhatChanged) {
    const auto folder = drive.addFolder(0, "Dossier");
    const auto id = drive.addFile(folder, "a.txt", "a");
    // Caches the current name and parent. The rename check compares with these, so without the
    // listing an unchanged name could not be recognised.
    listFolder(folder);
    const auto path = "/api/v1/drive/items/" + std::to_string(id);

    struct Case {
        const char* what;
        std::string name;
        fp::ItemIdentifier parent;
        std::uint32_t fields;
        std::optional<std::string> body;  // none: no request
        std::string reportedName;
    };
    // The rows build on one another, as they change the same item. After the third it is called
    // `b.txt`, and after the fourth it lies in the root. The last row therefore names a parent and
    // a name that are both unchanged: the parent is sent again, the name is left out.
    const Case cases[] = {
        {"same name", "a.txt", std::to_string(folder), fp::ItemFields::filename, std::nullopt, "a.txt"},
        {"no acted-upon field", "z.txt", std::to_string(folder), fp::ItemFields::contentModificationDate, std::nullopt,
         "a.txt"},
        {"rename", "b.txt", std::to_string(folder), fp::ItemFields::filename, R"({"name":"b.txt"})", "b.txt"},
        {"move to the root", "b.txt", std::string(fp::rootContainerItemIdentifier),
         fp::ItemFields::parentItemIdentifier, R"({"parent":0})", "b.txt"},
        {"same parent still sent", "b.txt", std::string(fp::rootContainerItemIdentifier),
         fp::ItemFields::parentItemIdentifier | fp::ItemFields::filename, R"({"parent":0})", "b.txt"},
    };
    for (const auto& c : cases) {
        server.clearLog();
        const auto answer = host.modifyItem(templateOf(id, c.name, c.parent), baseVersion("r1"), {c.fields});
        ASSERT_FALSE(answer.error) << c.what << ": " << answer.error->what();
        EXPECT_EQ(answer.item->filename(), c.reportedName) << c.what;
        EXPECT_TRUE(answer.remainingFields.empty());
        const auto sent = server.requestsTo("PATCH", path);
        if (!c.body) {
            // Not just no PATCH but no request at all: the answer comes from the cache.
            EXPECT_TRUE(server.requests().empty()) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json::parse(*c.body)) << c.what;
        EXPECT_EQ(cache->item(id)->name, c.reportedName);
    }
    EXPECT_EQ(drive.item(id)->parent, 0);
}

TEST_F(DriveExtensionTest, MovingToTheTrashDeletesOnTheServiceAndSignalsTheWorkingSet) {
    const auto id = drive.addFile(0, "a.txt", "a");
    listFolder(0);
    // The trash as parent outweighs the field list. Just the filename is marked as changed, yet
    // the item is deleted, and the new name is neither sent nor reported.
    const auto answer = host.modifyItem(templateOf(id, "renamed.txt", std::string(fp::trashContainerItemIdentifier)),
                                        baseVersion("r1"), {fp::ItemFields::filename});
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(answer.item->parentItemIdentifier(), fp::trashContainerItemIdentifier);
    EXPECT_EQ(answer.item->filename(), "a.txt");
    EXPECT_TRUE(drive.item(id)->deleted);
    EXPECT_FALSE(cache->item(id));
    EXPECT_TRUE(server.requestsTo("PATCH", "/api/v1/drive/items/" + std::to_string(id)).empty());
    EXPECT_EQ(host.signals(), std::vector<fp::ItemIdentifier>{std::string(fp::workingSetContainerItemIdentifier)});

    // Back out of the trash: the item is gone everywhere.
    EXPECT_EQ(
        host.modifyItem(templateOf(id, "a.txt", "0"), baseVersion("r1"), {fp::ItemFields::parentItemIdentifier}).error,
        noSuchItem);

    // Already gone on the service when trashed: an error like any other.
    const auto other = drive.addFile(0, "b.txt", "b");
    listFolder(0);
    api->deleteItem(other);
    // Trashing reports an item the service no longer has, whereas `deleteItem` on the host treats
    // the same case as done.
    EXPECT_EQ(host.modifyItem(templateOf(other, "b.txt", std::string(fp::trashContainerItemIdentifier)),
                              baseVersion("r1"), {})
                  .error,
              noSuchItem);
}

TEST_F(DriveExtensionTest, DeletingAnItemTheServiceNoLongerKnowsSucceeds) {
    const auto kept = drive.addFile(0, "a.txt", "a");
    const auto gone = drive.addFile(0, "b.txt", "b");
    listFolder(0);
    // Deletes on the service and leaves the cache unaware, so the extension still believes the
    // file is there.
    api->deleteItem(gone);

    EXPECT_FALSE(host.deleteItem(std::to_string(kept)));
    EXPECT_TRUE(drive.item(kept)->deleted);
    // The service answers that the item is not found. The host wanted it gone, so this counts as
    // success and the cache entry goes too.
    EXPECT_FALSE(host.deleteItem(std::to_string(gone)));
    EXPECT_FALSE(cache->item(kept));
    EXPECT_FALSE(cache->item(gone));
    EXPECT_EQ(cache->listing(0)->size(), 2u) << "ids stay listed until the folder is listed again";

    // Meets the next DELETE, whatever its path. Other methods are not affected, so the file can
    // still be added and listed.
    server.addFault("DELETE", testsupport::PathMatch::regex(".*"),
                    testsupport::Fault::status(403, R"({"error":"denied"})"));
    const auto third = drive.addFile(0, "c.txt", "c");
    listFolder(0);
    EXPECT_EQ(host.deleteItem(std::to_string(third)),
              fp::ProviderError::fileProvider(fp::FileProviderErrorCode::notAuthenticated));
    // The service still has the file after a refused deletion, so the cache has to keep it.
    EXPECT_TRUE(cache->item(third));
    // An identifier that is no number cannot name a drive item and is an error, unlike a
    // well-formed id that is already gone.
    EXPECT_EQ(host.deleteItem("not-a-number"), noSuchItem);
}

TEST_F(DriveExtensionTest, NewContentsOfTheRevisionTheServiceHasAreUploadedInPlace) {
    const auto folder = drive.addFolder(0, "Dossier");
    const auto id = drive.addFile(folder, "rapport.pdf", "v1");
    listFolder(folder);
    // The base `r1` equals the revision on the drive, so nobody else has changed the file and the
    // upload may take its name.
    const auto answer = host.modifyItem(templateOf(id, "rapport.pdf", std::to_string(folder)), baseVersion("r1"),
                                        {fp::ItemFields::contents}, localFile("edit", "v2"));
    ASSERT_FALSE(answer.error) << answer.error->what();
    EXPECT_FALSE(answer.shouldFetchContent);
    // The id is read from the answer, because an upload to an existing name may produce another
    // item.
    const auto uploaded = std::stoll(answer.item->itemIdentifier());
    EXPECT_EQ(drive.uploadedContent(uploaded), "v2");
    EXPECT_EQ(drive.item(uploaded)->name, "rapport.pdf");
    EXPECT_EQ(drive.item(uploaded)->parent, folder);
    EXPECT_EQ(drive.children(folder).size(), 1u) << "the upload replaced the file of that name";
    EXPECT_TRUE(host.signals().empty());
}

TEST_F(DriveExtensionTest, AnEditOfAnOlderRevisionBecomesAConflictCopyBesideIt) {
    const auto folder = drive.addFolder(0, "Dossier");
    const auto id = drive.addFile(folder, "rapport.pdf", "service");
    listFolder(folder);
    // The base `r0` is behind the drive's `r1`, so uploading under the same name would overwrite a
    // newer version. The edit goes to a copy instead. The answer describes the service's file and
    // asks the host to fetch it, since the local bytes are not the ones that file holds.
    const auto answer =
        host.modifyItem(templateOf(id, "renomme.pdf", std::to_string(folder)), baseVersion("r0"),
                        {fp::ItemFields::contents | fp::ItemFields::filename}, localFile("edit", "mine"));
    ASSERT_FALSE(answer.error) << answer.error->what();
    EXPECT_TRUE(answer.shouldFetchContent);
    EXPECT_EQ(answer.item->itemIdentifier(), std::to_string(id));
    EXPECT_EQ(answer.item->filename(), "rapport.pdf") << "the rename is dropped";
    EXPECT_TRUE(server.requestsTo("PATCH", "/api/v1/drive/items/" + std::to_string(id)).empty());
    // The signal makes the host look for changes, which is how it learns of the new copy.
    EXPECT_EQ(host.signals(), std::vector<fp::ItemIdentifier>{std::string(fp::workingSetContainerItemIdentifier)});

    std::map<std::string, std::string> contents;
    for (const auto& child : drive.children(folder))
        contents[child.name] = child.id == id ? "service" : drive.uploadedContent(child.id).value_or("?");
    EXPECT_EQ(contents, (std::map<std::string, std::string>{{"rapport.pdf", "service"},
                                                            {"rapport (conflit Linux).pdf", "mine"}}));
}

// A service may make a new item at each upload to a name: the file in the item's place is another device's newer
// save, whatever revision it was given, and both versions stay.
TEST_F(DriveExtensionTest, AnotherItemInTheEditedItemsPlaceIsAConflictWhateverItsRevision) {
    // With `r1` the replacing file has the same revision as the edited one, so comparing revisions
    // alone would overwrite it. With `r7` they differ as well. Both rounds must end in a conflict,
    // which means the id has to be compared too.
    for (const char* revision : {"r1", "r7"}) {
        SCOPED_TRACE(revision);
        // Each round has its own folder, so the copies of the first do not change the names free
        // in the second.
        const auto folder = drive.addFolder(0, std::string("Dossier ") + revision);
        const auto id = drive.addFile(folder, "rapport.pdf", "v1", "r1");
        listFolder(folder);
        api->deleteItem(id);
        const auto other = drive.addFile(folder, "rapport.pdf", "other device", revision);
        const auto answer = host.modifyItem(templateOf(id, "rapport.pdf", std::to_string(folder)), baseVersion("r1"),
                                            {fp::ItemFields::contents}, localFile("edit", "mine"));
        ASSERT_FALSE(answer.error) << answer.error->what();
        EXPECT_TRUE(answer.shouldFetchContent);
        // The host asked about the deleted id but is answered with the item that now has the name.
        EXPECT_EQ(answer.item->itemIdentifier(), std::to_string(other));
        std::map<std::string, std::string> contents;
        for (const auto& child : drive.children(folder))
            contents[child.name] = drive.content(child.id).value_or("?");
        EXPECT_EQ(contents, (std::map<std::string, std::string>{{"rapport.pdf", "other device"},
                                                                {"rapport (conflit Linux).pdf", "mine"}}));
    }
}

TEST_F(DriveExtensionTest, AConflictCopyNeverReplacesAnEarlierOne) {
    // Four files make two pages, and both earlier copies are on the second. A search for a free
    // name that stopped at the page holding the item would pick one already taken.
    drive.setPageSize(2);  // the earlier copies sit on later pages than the item
    const auto folder = drive.addFolder(0, "Dossier");
    const auto id = drive.addFile(folder, "rapport.pdf", "service");
    drive.addFile(folder, "autre.txt", "x");
    const auto earlier = drive.addFile(folder, "rapport (conflit Linux).pdf", "first copy");
    drive.addFile(folder, "rapport (conflit Linux 2).pdf", "second copy");
    listFolder(folder);
    const auto answer = host.modifyItem(templateOf(id, "rapport.pdf", std::to_string(folder)), baseVersion("r0"),
                                        {fp::ItemFields::contents}, localFile("edit", "third"));
    ASSERT_FALSE(answer.error) << answer.error->what();
    std::map<std::string, std::int64_t> byName;
    for (const auto& child : drive.children(folder)) byName[child.name] = child.id;
    // The plain name and number 2 are in use, so the copy gets number 3.
    ASSERT_TRUE(byName.contains("rapport (conflit Linux 3).pdf"));
    EXPECT_EQ(drive.uploadedContent(byName["rapport (conflit Linux 3).pdf"]), "third");
    EXPECT_EQ(byName["rapport (conflit Linux).pdf"], earlier);
    // Four files were there before, and the upload adds one without replacing any.
    EXPECT_EQ(drive.children(folder).size(), 5u);
}

TEST_F(DriveExtensionTest, NewContentsOfAnItemTheListingNoLongerShowsAreUploadedWithoutConflict) {
    const auto id = drive.addFile(0, "a.txt", "v1");
    listFolder(0);
    api->deleteItem(id);
    // The base `r0` is outdated here too, but no file has this name any more, so there is nothing
    // to be in conflict with.
    const auto answer = host.modifyItem(templateOf(id, "a.txt", "0"), baseVersion("r0"), {fp::ItemFields::contents},
                                        localFile("edit", "v2"));
    ASSERT_FALSE(answer.error) << answer.error->what();
    EXPECT_FALSE(answer.shouldFetchContent);
    EXPECT_EQ(answer.item->filename(), "a.txt");
    EXPECT_EQ(drive.uploadedContent(std::stoll(answer.item->itemIdentifier())), "v2");

    // Contents without a file are as if contents were not changed.
    server.clearLog();
    const auto unchanged = drive.addFile(0, "b.txt", "b");
    listFolder(0);
    // Listing the folder sent requests of its own, which have to go before the log can show that
    // the change sent none.
    server.clearLog();
    EXPECT_FALSE(
        host.modifyItem(templateOf(unchanged, "b.txt", "0"), baseVersion("r0"), {fp::ItemFields::contents}).error);
    EXPECT_TRUE(server.requests().empty());
}
