// The host's listing of a container through an extension that hands out its
// pages badly on purpose: a page already listed in this walk ends it with EIO
// instead of listing for ever, and a page that fails ends a listing read while
// it comes. And streamed fetches from an extension that only hands over whole
// files.

#include "Platform/FileProvider/Host/HostExtensionCalls.h"
#include "Platform/FileProvider/Host/HostListing.h"
#include "Platform/FileProvider/Model/ItemTemplate.h"
#include "Platform/FileProvider/Model/ReplicatedExtension.h"
#include "Platform/Files/Files.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

namespace fp = platform::fileprovider;
using namespace std::chrono_literals;

// One file per page, named after it.
fp::ItemList fileOf(const std::string& page) {
    // The page token serves as identifier and name, so a test can tell from "1.txt" that page "1"
    // was delivered.
    auto file = std::make_shared<fp::ItemTemplate>();
    file->identifier = page;
    file->name = page + ".txt";
    file->type = fp::ContentType::data();
    return {file};
}

// Answers each page token with the next one its script names ("" ends the listing, "fails" fails the next page).
class ScriptedPages final : public fp::Enumerator {
public:
    // The counters belong to the extension and are held by reference: a walk's enumerator may be
    // gone by the time the test reads them, so the extension must outlive its enumerators.
    ScriptedPages(std::map<std::string, std::string> next, std::atomic<int>& calls, std::atomic<int>& invalidations)
        : next_(std::move(next)), calls_(calls), invalidations_(invalidations) {}
    void enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, fp::Page page) override {
        ++calls_;
        // The first page has a token of its own, which the script calls "initial"; any other token
        // is the page's name as bytes and is turned back into text.
        const auto key =
            page == fp::initialPageSortedByName() ? std::string("initial") : std::string(page.begin(), page.end());
        // Tested before the lookup, so "fails" needs no entry in the script. Any other page
        // missing from it makes at() throw.
        if (key == "fails")
            return observer->finishEnumeratingWithError(
                fp::ProviderError::fileProvider(fp::FileProviderErrorCode::serverUnreachable));
        const auto& following = next_.at(key);
        observer->didEnumerateItems(fileOf(key));
        if (following.empty()) {
            observer->finishEnumeratingUpToPage(std::nullopt);
        } else {
            // A script that names "initial" hands out the real first-page token again, which lets
            // a case loop back to the very start.
            observer->finishEnumeratingUpToPage(following == "initial" ? fp::initialPageSortedByName()
                                                                       : fp::dataFromText(following));
        }
    }
    void enumerateChanges(std::shared_ptr<fp::ChangeObserver>, fp::SyncAnchor) override {}
    void currentSyncAnchor(std::function<void(fp::SyncAnchor)>) override {}
    void invalidate() override { ++invalidations_; }

private:
    std::map<std::string, std::string> next_;
    std::atomic<int>& calls_;
    std::atomic<int>& invalidations_;
};

// Only enumerators and fetches are scripted. The other item calls throw, so a test that reaches
// one by mistake stops with an exception instead of passing on a made-up answer.
class ScriptedExtension final : public fp::ReplicatedExtension {
public:
    explicit ScriptedExtension(std::map<std::string, std::string> next) : next_(std::move(next)) {}
    std::atomic<int> calls{0};
    std::atomic<int> invalidations{0};  // of its enumerators

    void invalidate() override {}
    fp::ProgressPointer item(const fp::ItemIdentifier&, ItemCompletion) override { throw std::logic_error("unused"); }
    std::unique_ptr<fp::Enumerator> enumerator(const fp::ItemIdentifier&) override {
        // Each enumerator gets its own copy of the script but shares the counters, so the counts
        // add up over all the walks made through one extension.
        return std::make_unique<ScriptedPages>(next_, calls, invalidations);
    }
    // Answers every fetch at once with `handed` (a file or an error).
    std::function<void(FetchCompletion&)> handed;
    fp::ProgressPointer fetchContents(const fp::ItemIdentifier&, std::optional<fp::ItemVersion>,
                                      FetchCompletion completion) override {
        // The completion runs before this function returns its progress, so callers here meet an
        // answer that arrives during the call itself.
        if (!handed) throw std::logic_error("unused");
        handed(completion);
        return std::make_shared<fp::Progress>();
    }
    fp::ProgressPointer createItem(std::shared_ptr<const fp::Item>, fp::ItemFields,
                                   std::optional<std::filesystem::path>, ChangeCompletion) override {
        throw std::logic_error("unused");
    }
    fp::ProgressPointer modifyItem(std::shared_ptr<const fp::Item>, fp::ItemVersion, fp::ItemFields,
                                   std::optional<std::filesystem::path>, ChangeCompletion) override {
        throw std::logic_error("unused");
    }
    fp::ProgressPointer deleteItem(const fp::ItemIdentifier&, fp::ItemVersion, DeleteCompletion) override {
        throw std::logic_error("unused");
    }

private:
    std::map<std::string, std::string> next_;
};

TEST(HostExtensionCallsTest, AListingEndsAtThePageAlreadyListed) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> next;  // page -> the page it hands out next
        int calls;
        int error;
    };
    // In "one, two, one, two" the pages initial, 1 and 2 are fetched, then 2 hands out 1 again.
    // The walk ends there with EIO after 3 calls, because a repeated token is noticed before it is
    // asked for. Comparing only with the previous page would catch the second case but miss this
    // one.
    const Case cases[] = {
        {"distinct pages to the end", {{"initial", "1"}, {"1", "2"}, {"2", ""}}, 3, 0},
        {"the same page again", {{"initial", "1"}, {"1", "1"}}, 2, EIO},
        {"one, two, one, two", {{"initial", "1"}, {"1", "2"}, {"2", "1"}}, 3, EIO},
        {"back to the first page", {{"initial", "1"}, {"1", "initial"}}, 2, EIO},
    };
    for (const auto& [name, next, calls, error] : cases) {
        ScriptedExtension extension(next);
        fp::HostExtensionCalls host(extension, 5s);
        EXPECT_EQ(host.enumerateAll(fp::ItemIdentifier(fp::rootContainerItemIdentifier)).error, error) << name;
        EXPECT_EQ(extension.calls.load(), calls) << name;
    }
}

// The extension loads the next page while the host uses the one that came.
TEST(HostExtensionCallsTest, TheNextPageIsAskedForBeforeOneIsHandedOverAndOneNeverTakenIsCalledOff) {
    ScriptedExtension extension({{"initial", "1"}, {"1", "2"}, {"2", ""}});
    fp::HostExtensionCalls host(extension, 5s);
    const fp::ItemIdentifier root(fp::rootContainerItemIdentifier);
    {
        // Taking the first page already makes 2 calls: the initial page and, ahead of need, page
        // 1. Leaving the scope without taking page 1 must invalidate its enumerator, hence the
        // count of 1 afterwards.
        fp::HostExtensionCalls::Pages pages(host, root);
        const auto first = pages.next();
        EXPECT_EQ(first.error, 0);
        EXPECT_FALSE(first.last);
        EXPECT_EQ(extension.calls.load(), 2);
        EXPECT_EQ(extension.invalidations.load(), 0);
    }
    EXPECT_EQ(extension.invalidations.load(), 1);

    // Read to its end: nothing asked past the last page, nothing called off.
    ASSERT_EQ(host.enumerateAll(root).error, 0);
    // The 2 calls from the scope above plus 3 for the full walk over initial, 1 and 2. A request
    // past the last page would make it 6.
    EXPECT_EQ(extension.calls.load(), 2 + 3);
    EXPECT_EQ(extension.invalidations.load(), 1);
}

TEST(HostExtensionCallsTest, AFolderListingReadWhileItComesGivesItsPagesThenTheErrorOfTheOneThatFailed) {
    fp::HostTree tree(fileOf("root")[0]);
    ScriptedExtension extension({{"initial", "1"}, {"1", "fails"}});
    fp::HostExtensionCalls calls(extension, 5s);
    const auto root = *tree.entry(fp::HostTree::rootInode);
    {
        // Pages initial and 1 arrive and the third fails. Their two entries stay readable from
        // offset 0, while a read at offset 2 gives EIO, so a reader cannot take the break for the
        // end of the folder. The root must not be marked as listed, since its contents are known
        // only in part.
        fp::HostListing listing(tree, calls, root);
        EXPECT_EQ(listing.started(), 0);
        EXPECT_EQ(listing.complete(), EIO);
        const auto slice = listing.read(0, 10);
        ASSERT_EQ(slice.entries.size(), 2u);
        EXPECT_EQ(slice.entries[0].name, "initial.txt");
        EXPECT_EQ(slice.entries[1].name, "1.txt");
        EXPECT_EQ(listing.read(2, 10).error, EIO);
        EXPECT_FALSE(tree.entry(fp::HostTree::rootInode)->listed);
    }
    // Listed again once the service answers: whole this time.
    ScriptedExtension answering({{"initial", "1"}, {"1", ""}});
    // The same tree is used with an extension that answers fully, so what the failed listing left
    // behind must not get in the way. Offset 2 is now the true end: no entries and error 0.
    fp::HostExtensionCalls again(answering, 5s);
    fp::HostListing listing(tree, again, root);
    EXPECT_EQ(listing.complete(), 0);
    EXPECT_EQ(listing.read(2, 10).entries.size(), 0u);
    EXPECT_EQ(listing.read(2, 10).error, 0);
    EXPECT_TRUE(tree.entry(fp::HostTree::rootInode)->listed);
}

TEST(HostExtensionCallsTest, AnExtensionHandingWholeFilesStreamsIntoThePartialFileAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool handsAFile;
        bool targetFolderExists;
        int ended;
    };
    const Case cases[] = {
        {"a whole file", true, true, 0},
        {"a file that cannot be moved there", true, false, EIO},
        {"no such item", false, true, ENOENT},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir temp;
        const auto handedFile = temp / "Incoming" / "download";
        std::filesystem::create_directories(handedFile.parent_path());
        platform::files::writeAtomically(handedFile, "contenu");
        // In the second case the "missing" folder is never created, so the file cannot be placed
        // there. The fetch must then end with EIO, and the handed file must still disappear from
        // Incoming.
        const auto partial = temp / (row.targetFolderExists ? "" : "missing") / "item.partial";
        ScriptedExtension extension({});
        extension.handed = [&](ScriptedExtension::FetchCompletion& completion) {
            if (row.handsAFile) completion(handedFile, nullptr, std::nullopt);
            else
                completion(std::nullopt, nullptr,
                           fp::ProviderError::fileProvider(fp::FileProviderErrorCode::noSuchItem));
        };
        fp::HostExtensionCalls host(extension, 5s);
        std::vector<std::uint64_t> landed;
        std::optional<int> ended;
        // The scripted extension answers within the call, so ended and landed are already set when
        // the checks below run, without any waiting.
        host.streamContents(
            "1", {}, {partial, [&](std::uint64_t bytes) { landed.push_back(bytes); }, {}},
            [&](int error) { ended = error; });
        EXPECT_EQ(ended, row.ended);
        EXPECT_EQ(std::filesystem::exists(handedFile), !row.handsAFile);  // a handed file is moved or removed
        if (row.ended == 0) {
            // A file handed over whole is reported in one step with its full size: "contenu" is 7
            // bytes, so landed holds the single value 7. The failing cases report no bytes at all.
            EXPECT_EQ(landed, std::vector<std::uint64_t>{7});
            EXPECT_EQ(platform::files::readFile(partial), "contenu");
        } else {
            EXPECT_TRUE(landed.empty());
        }
    }
}

}  // namespace
