// The desktop shortcut in a temporary desktop folder: placed as a link to the
// Drive's root with the Drive's icon, removed only when it is ours, foreign
// items left alone; the folder it goes to, and a set-up where there is none.

#include "AccountFixture.h"
#include "Platform/Bookmarks/Bookmarks.h"
#include "Platform/Log/Log.h"

#include <fstream>
#include <gio/gio.h>

namespace accounttests {
namespace {

namespace fs = std::filesystem;
using tarvolin::DesktopShortcut;

class DesktopShortcutTest : public AccountFixture {
protected:
    fs::path link() { return desktop / "orvessa"; }
    // A folder chosen in an earlier version, remembered as a bookmark.
    void remember(const fs::path& folder) {
        auto bookmark = platform::bookmarks::createBookmark(folder);
        settings.set("desktopFolderBookmark", platform::Settings::Bytes(bookmark.begin(), bookmark.end()));
    }
    void signIn() {
        addAccount("key");
        storeSharedKey("key");
        api->setAPIKey("key");
    }
    fs::path root = temp / "FileProvider/Mounts/orvessa";
};

TEST_F(DesktopShortcutTest, PlacedAsALinkAndRemovedEvenWhenDangling) {
    fs::create_directories(root);
    EXPECT_TRUE(DesktopShortcut::placeShortcut(desktop, root));
    EXPECT_EQ(fs::read_symlink(link()), root);
    fs::remove(root);  // the domain went away: the link dangles but is still ours
    EXPECT_TRUE(DesktopShortcut::placeShortcut(desktop, root));
    DesktopShortcut::removeShortcut(desktop);
    EXPECT_FALSE(fs::is_symlink(link()));
    DesktopShortcut::removeShortcut(desktop);  // nothing there: nothing happens
}

// The icon the file managers show for an item of the desktop, read as they read it: through GIO, from the desktop's
// metadata service.
std::optional<std::string> customIcon(const fs::path& item) {
    GFile* file = g_file_new_for_path(item.c_str());
    GFileInfo* info =
        g_file_query_info(file, "metadata::custom-icon", G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    std::optional<std::string> icon;
    if (info) {
        if (const char* address = g_file_info_get_attribute_string(info, "metadata::custom-icon")) icon = address;
        g_object_unref(info);
    }
    g_object_unref(file);
    return icon;
}

std::string addressOf(const fs::path& file) {
    gchar* address = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::string text = address ? address : "";
    g_free(address);
    return text;
}

// Whatever stands there once the shortcut is placed carries the Drive's icon: a new link, one placed before, or an
// item of the user's of that name (counted as present, as it is).
TEST_F(DesktopShortcutTest, WhatStandsThereCarriesTheDrivesIcon) {
    ASSERT_TRUE(fs::is_regular_file(shortcutIcon)) << shortcutIcon;
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a new link", [] {}},
        {"a link placed before", [&] { fs::create_directory_symlink(root, link()); }},
        {"a folder of the user", [&] { fs::create_directories(link()); }},
    };
    fs::create_directories(root);
    for (const auto& [name, make] : cases) {
        make();
        EXPECT_TRUE(DesktopShortcut::placeShortcut(desktop, root, shortcutIcon)) << name;
        EXPECT_EQ(customIcon(link()), addressOf(shortcutIcon)) << name;
        fs::remove_all(link());
    }
}

// At the Drive's set-up the shortcut is placed with the icon the application gives it.
TEST_F(DesktopShortcutTest, TheDrivesSetUpPlacesTheShortcutWithItsIcon) {
    signIn();
    drive->refresh();
    ASSERT_EQ(driveStatus(), Status{Status::Ready{}});
    ASSERT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(customIcon(link()), addressOf(shortcutIcon));
}

TEST_F(DesktopShortcutTest, ForeignItemsOfThatNameAreLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<bool()> intact;
    };
    fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep") << "x";
    const Case cases[] = {
        {"a file", [&] { std::ofstream(link()) << "mine"; },
         [&] { return fs::is_regular_file(link()) && fs::file_size(link()) == 4; }},
        {"a folder of the user", [&] { fs::create_directories(link() / "notes"); },
         [&] { return fs::is_directory(link() / "notes"); }},
        {"a link to something else", [&] { fs::create_directory_symlink(elsewhere, link()); },
         [&] { return fs::is_symlink(link()) && fs::read_symlink(link()) == elsewhere; }},
    };
    for (const auto& [name, make, intact] : cases) {
        make();
        EXPECT_TRUE(DesktopShortcut::placeShortcut(desktop, root)) << name << ": counts as present";
        DesktopShortcut::removeShortcut(desktop);
        EXPECT_TRUE(intact()) << name;
        EXPECT_TRUE(fs::exists(elsewhere / "keep")) << name;
        fs::remove_all(link());
    }
}

TEST_F(DesktopShortcutTest, TheFolderIsTheRememberedOneElseTheDesktop) {
    const fs::path chosen = temp / "Chosen";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"the desktop folder", [] {}, desktop},
        {"no desktop folder", [&] { fs::remove(desktop); }, std::nullopt},
        {"a remembered folder", [&] { remember(chosen); }, chosen},
        // Made again at the same path, it is another inode now: still the folder chosen.
        {"a remembered folder made again",
         [&] {
             remember(chosen);
             fs::create_directories(temp / "Again");
             fs::remove(chosen);
             fs::rename(temp / "Again", chosen);
         },
         chosen},
    };
    for (const auto& [name, arrange, folder] : cases) {
        fs::create_directories(desktop);
        fs::create_directories(chosen);
        settings.remove("desktopFolderBookmark");
        arrange();
        EXPECT_EQ(shortcut.desktopFolder(), folder) << name;
    }

    remember(chosen);
    fs::remove(chosen);
    EXPECT_THROW(shortcut.desktopFolder(), DesktopShortcut::Error) << "a remembered folder that is gone";
}

TEST_F(DesktopShortcutTest, ARememberedFolderMadeAgainStillReceivesTheLink) {
    const fs::path chosen = temp / "Chosen";
    fs::create_directories(chosen);
    remember(chosen);
    fs::create_directories(temp / "Again");
    fs::remove(chosen);
    fs::rename(temp / "Again", chosen);

    signIn();
    drive->refresh();
    EXPECT_EQ(driveStatus(), Status{Status::Ready{}});
    EXPECT_TRUE(fs::is_symlink(chosen / "orvessa"));
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), true);
}

TEST_F(DesktopShortcutTest, WithoutADesktopFolderTheDriveIsReadyWithoutALink) {
    fs::remove(desktop);
    signIn();
    platform::log::CapturingSink logs;
    drive->refresh();
    EXPECT_EQ(driveStatus(), Status{Status::Ready{}});
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    EXPECT_FALSE(logs.contains("Desktop shortcut"));
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), std::nullopt);  // placed at a later set-up that finds one
}

TEST_F(DesktopShortcutTest, ARememberedFolderThatIsGoneFailsTheDriveButKeepsItRegistered) {
    fs::path chosen = temp / "Chosen";
    fs::create_directories(chosen);
    remember(chosen);
    fs::remove(chosen);

    signIn();
    platform::log::CapturingSink logs;
    drive->refresh();
    auto status = driveStatus();
    ASSERT_TRUE(status.is<Status::Failed>());
    EXPECT_FALSE(status.as<Status::Failed>()->text.empty());
    EXPECT_TRUE(logs.contains("Desktop shortcut failed: " + status.as<Status::Failed>()->text));
    EXPECT_TRUE(driveRegistered());
    mainQueue.runSync([&] { EXPECT_NE(drive->pollTask.get(), nullptr); });
    EXPECT_EQ(settings.boolean("didCreateDriveShortcut2"), std::nullopt);
}

}  // namespace
}  // namespace accounttests
