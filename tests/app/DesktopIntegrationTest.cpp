// The desktop files installed for the user: the entry with the address scheme,
// the icon and the file managers' entries, each calling the running program.

#include "Platform/Desktop/DesktopFiles.h"
#include "Platform/Desktop/XdgAutostart.h"
#include "Platform/Files/Files.h"
#include "Tarvolin/App/DesktopIntegration.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(DesktopIntegration, InstallsEveryFileOnceWithTheProgramsPath) {
    testsupport::TempDir temp;
    // The space in "my build" gives the quoting checks below something to catch: an unquoted path
    // would break into two words at that point.
    const auto program = temp / "my build" / "tarvolin";
    const auto data = tarvolin::DesktopIntegration::defaultDataFolder();
    ASSERT_TRUE(std::filesystem::exists(data / "fr.varnell.Tarvolin.desktop"));
    // install answers whether it wrote something. The share folder is new here, so it has to say
    // true; the last call of this test, with the same arguments, has to say false.
    EXPECT_TRUE(tarvolin::DesktopIntegration::install(data, temp / "share", program, false));

    auto entry = platform::XdgAutostart::desktopEntryKeys(
        *platform::files::readFile(temp / "share/applications/fr.varnell.Tarvolin.desktop"));
    // desktopEntryKeys hands back the value as it stands in the file, quotes included. %U is the
    // field code a launcher replaces with the addresses or files to open, so this line and the
    // scheme in MimeType together bring a tarvolin: address to the program.
    EXPECT_EQ(entry["Exec"], "\"" + program.string() + "\" %U");
    EXPECT_EQ(entry["MimeType"], "x-scheme-handler/tarvolin;");
    EXPECT_EQ(entry["Icon"], "fr.varnell.Tarvolin");
    EXPECT_TRUE(std::filesystem::exists(temp / "share/icons/hicolor/scalable/apps/fr.varnell.Tarvolin.svg"));

    // Read as raw text: the "\n" at the end of each searched string also pins the end of the line,
    // so nothing may follow the name or the %F.
    auto nemo = *platform::files::readFile(temp / "share/nemo/actions/tarvolin-send.nemo_action");
    EXPECT_NE(nemo.find("Name=Envoyer avec orvessa…\n"), std::string::npos);
    EXPECT_NE(nemo.find("Exec=\"" + program.string() + "\" --finder-action send -- %F\n"), std::string::npos);
    auto dolphin = temp / "share/kio/servicemenus/fr.varnell.Tarvolin.desktop";
    EXPECT_NE(platform::files::readFile(dolphin)->find("--finder-action copyLink -- %F"), std::string::npos);
    // Only the owner's execute bit is compared; the mask leaves the other permission bits free.
    EXPECT_EQ(std::filesystem::status(dolphin).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    // A shell script, so the path stands in single quotes where the desktop entries use double
    // ones. "$@" keeps each chosen name one argument, even with spaces in it.
    auto script = *platform::files::readFile(temp / "share/nautilus/scripts/Envoyer avec orvessa…");
    EXPECT_NE(script.find("exec '" + program.string() + "' --finder-action send -- \"$@\""), std::string::npos);

    EXPECT_FALSE(tarvolin::DesktopIntegration::install(data, temp / "share", program, false))
        << "nothing changed: nothing written";
}

// The shortcut's icon is the Drive's as installed, else the application's (the Drive's went missing), else none.
TEST(DesktopIntegration, TheShortcutsIconIsTheDrivesElseTheApplications) {
    using tarvolin::DesktopIntegration;
    testsupport::TempDir temp;
    const auto home = temp / "share";
    EXPECT_EQ(DesktopIntegration::shortcutIcon(home), std::nullopt) << "nothing installed yet";
    ASSERT_TRUE(DesktopIntegration::install(DesktopIntegration::defaultDataFolder(), home, temp / "tarvolin", false));
    EXPECT_EQ(DesktopIntegration::shortcutIcon(home), home / DesktopIntegration::driveIconPath);
    // Only the Drive's icon goes; the application's, from the same install, stays for the fallback
    // to find.
    std::filesystem::remove(home / DesktopIntegration::driveIconPath);
    EXPECT_EQ(DesktopIntegration::shortcutIcon(home), home / DesktopIntegration::applicationIconPath);
}

// Runs `program` with `arguments` in `folder` and waits for it; its exit status, or -1.
int runIn(const std::filesystem::path& folder, const std::filesystem::path& program,
          const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // execve wants non-const pointers, hence the casts. They point into the caller's strings,
    // which outlive the call, and the first one is the program's own path, as argv[0].
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    // Both arrays are complete before the fork, so the child has nothing left to allocate and goes
    // straight to its system calls.
    const pid_t child = ::fork();
    if (child == 0) {
        // The folder is changed in the child alone, so the test's own working folder stays as it
        // was. If chdir or execve fails, the child ends with 127, which no caller can take for
        // success.
        if (::chdir(folder.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork, a failed wait and a child ended by a signal all give -1, a value no exit
    // status can have.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct ScriptNameCase {
    // Becomes the end of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> chosen;         // as GNOME Files passes them, from the folder shown
    std::vector<std::string> filesHandedOn;  // relative ones are in that folder
};

class GnomeFilesScript : public ::testing::TestWithParam<ScriptNameCase> {};

// The script as installed, run the way GNOME Files runs it, with a program in place of
// tarvolin that records what it was given: every chosen name reaches it as a file.
TEST_P(GnomeFilesScript, HandsEveryChosenItemOnAsAFile) {
    testsupport::TempDir temp;
    const auto program = temp / "bin" / "tarvolin";
    const auto record = temp / "arguments";
    std::filesystem::create_directories(program.parent_path());
    // "for argument do" without a list walks the script's own arguments, and printf writes each on
    // a line of its own; echo could take a name such as "-n" for an option.
    platform::files::writeAtomically(
        program, "#!/bin/sh\nfor argument do printf '%s\\n' \"$argument\"; done > \"$RECORD\"\n", 0755);
    tarvolin::DesktopIntegration::install(tarvolin::DesktopIntegration::defaultDataFolder(), temp / "share", program,
                                          false);
    const auto shown = temp / "Documents";
    std::filesystem::create_directories(shown);

    // The environment holds just these two variables, so the chosen names can reach the script
    // only as arguments. RECORD passes through the script to the recorder, whose exit status is
    // the one checked, since the script ends in an exec.
    ASSERT_EQ(runIn(shown, temp / "share/nautilus/scripts/Envoyer avec orvessa…", GetParam().chosen,
                    {"RECORD=" + record.string(), "PATH=/usr/bin:/bin"}),
              0);
    std::vector<std::string> expected{"--finder-action", "send", "--"};
    // Relative names must arrive with the shown folder in front: "--x" becomes
    // "<temp>/Documents/--x", which no longer looks like an option, while "/srv/partage/x.txt"
    // stays the same.
    for (const auto& file : GetParam().filesHandedOn)
        expected.push_back(file.starts_with("/") ? file : (shown / file).string());
    std::vector<std::string> received;
    // With no record to read the list is empty, and the comparison fails showing what was
    // expected.
    std::stringstream lines(platform::files::readFile(record).value_or(""));
    for (std::string line; std::getline(lines, line);) received.push_back(line);
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, GnomeFilesScript,
    ::testing::Values(ScriptNameCase{"APlainName", {"devis.pdf"}, {"devis.pdf"}},
                      ScriptNameCase{"ANameLikeAnOption", {"--x"}, {"--x"}},
                      ScriptNameCase{"ANameLikeTheEndOfOptions", {"--"}, {"--"}}, ScriptNameCase{"ADash", {"-"}, {"-"}},
                      ScriptNameCase{"ANameLikeAnAddress", {"tarvolin:share"}, {"tarvolin:share"}},
                      ScriptNameCase{"SpacesAndQuotes", {"a b 'c' \"d\".txt"}, {"a b 'c' \"d\".txt"}},
                      ScriptNameCase{"AnAbsolutePathStaysAsItIs", {"/srv/partage/x.txt"}, {"/srv/partage/x.txt"}},
                      ScriptNameCase{"SeveralInTheirOrder", {"b", "--x", "a"}, {"b", "--x", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopIntegration, OnlyTheProgramWordIsReplaced) {
    using platform::desktop::DesktopFiles;
    // "tarvolin-other" merely begins with the word and stays, the Name line is not a command and
    // stays, and only the Exec whose program is exactly "tarvolin" gets the new path.
    EXPECT_EQ(DesktopFiles::rewrite("Exec=tarvolin-other x\nExec=tarvolin\nName=tarvolin\n", "tarvolin", "/p/t"),
              "Exec=tarvolin-other x\nExec=/p/t\nName=tarvolin\n");
}

}  // namespace
