// The folder beside the mount point that takes files the Drive did not get:
// each arrives under its place in the Drive, and a name already there is never
// lost, however long it is.

#include "Platform/FileProvider/Domains/UnsentFilesFolder.h"
#include "Platform/Files/Files.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace drivehost {
namespace {

namespace fs = std::filesystem;
using platform::fileprovider::UnsentFilesFolder;

// Reads in binary mode, so the comparison sees the exact bytes.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UnsentFilesFolder, ANameAlreadyThereGetsANumberBeforeItsExtensionAndStaysWithinTheNameLimit) {
    // Never cut inside a character: "é" is two bytes.
    const std::string accented = [] {
        // Adds two bytes at a time and stops at exactly 250, which is 125 whole characters.
        std::string name;
        while (name.size() < 250) name += "\xC3\xA9";
        return name + ".txt";  // 254 bytes
    }();
    struct Case {
        const char* what;
        std::string name;
        // The limit is 255 bytes. " 2.txt" takes 6, leaving 249 for the stem: 251 letters are cut
        // to 249, but 250 bytes of "é" to 248, since 249 would split a character. The 253 letters
        // after "x." are too long to count as an extension, so there the number goes at the very
        // end.
        std::string second;  // where the second file of that name goes
    } cases[] = {
        {"short", "lettre.txt", "lettre 2.txt"},
        {"no extension", "LISEZMOI", "LISEZMOI 2"},
        {"hidden file", ".bashrc", ".bashrc 2"},
        {"255 bytes", std::string(251, 'a') + ".txt", std::string(249, 'a') + " 2.txt"},
        {"255 bytes, no extension", std::string(255, 'b'), std::string(253, 'b') + " 2"},
        {"two-byte characters", accented, accented.substr(0, 248) + " 2.txt"},
        {"long extension is part of the name", "x." + std::string(253, 'c'), "x." + std::string(251, 'c') + " 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir temp;
        const auto mountpoint = temp.path() / "orvessa";
        UnsentFilesFolder unsent(mountpoint);
        // Stages a file at the same path each time and hands it over under the same name, so the
        // two arrivals differ in their contents alone.
        const auto arrive = [&](const std::string& contents) {
            const auto file = temp.path() / "staged";
            platform::files::writeAtomically(file, contents);
            return unsent.adopt(file, "Dossier/" + c.name, "a test");
        };
        const auto first = arrive("premier");
        const auto second = arrive("second");
        // Both results are dereferenced below, so the test stops here if either file found no
        // place.
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, unsent.path() / "Dossier" / c.name);
        EXPECT_EQ(*second, unsent.path() / "Dossier" / c.second);
        EXPECT_LE(second->filename().string().size(), 255u);
        // The first file must keep its contents; a second arrival that overwrote it would show
        // here.
        EXPECT_EQ(readText(*first), "premier");
        EXPECT_EQ(readText(*second), "second");
    }
}

TEST(UnsentFilesFolder, AFileWhereAFolderOfItsPathShouldBeLeavesTheFileOneLevelUp) {
    testsupport::TempDir temp;
    UnsentFilesFolder unsent(temp.path() / "orvessa");
    fs::create_directories(unsent.path());
    // A plain file now holds the name that the path needs for a folder, so "Dossier/note.txt"
    // cannot be created as asked.
    platform::files::writeAtomically(unsent.path() / "Dossier", "un fichier à la place du dossier");
    const auto file = temp.path() / "staged";
    platform::files::writeAtomically(file, "gardé");
    const auto landed = unsent.adopt(file, "Dossier/note.txt", "a test");
    ASSERT_TRUE(landed);
    // The part of the path that cannot be made is left out, and the file keeps its own name.
    EXPECT_EQ(*landed, unsent.path() / "note.txt");
    EXPECT_EQ(readText(*landed), "gardé");
}

}  // namespace
}  // namespace drivehost
