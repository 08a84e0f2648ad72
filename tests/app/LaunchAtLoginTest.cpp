// The login item as an XDG autostart entry in a temporary config folder: its
// statuses, turning it on and off, and the proposal made once ever.

#include "Platform/Desktop/XdgAutostart.h"
#include "Platform/Files/Files.h"
#include "Platform/Log/Log.h"
#include "Platform/Settings/Settings.h"
#include "Tarvolin/App/LaunchAtLogin.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using Status = tarvolin::LaunchAtLogin::Status;

// Stands in for the dialog: it returns the prepared answer at once and keeps the texts of each
// question, so a test counts the questions by the size of the list. True means the first button,
// so the answer has to be set before the call that asks.
class ScriptedAlert final : public tarvolin::LaunchAtLogin::Alert {
public:
    bool ask(std::string_view message, std::string_view informative, std::string_view first,
             std::string_view second) override {
        // The views are copied into strings because the list is read after the call that lent them
        // has ended.
        shown.push_back({std::string(message), std::string(informative), std::string(first), std::string(second)});
        return answer;
    }
    bool answer = false;
    std::vector<std::vector<std::string>> shown;
};

class LaunchAtLoginTest : public ::testing::Test {
protected:
    // SetUp makes no autostart folder, so it is made here. A test that writes no entry starts
    // without the folder, as on a new account.
    void writeEntry(const std::string& text) {
        std::filesystem::create_directories(temp / "autostart");
        platform::files::writeAtomically(autostart.entryFile(), text);
    }
    // Members are built in the order they are declared: the temporary folder must come first, then
    // the program's path, since the autostart entry and the settings are built from them.
    testsupport::TempDir temp;
    std::filesystem::path program = temp / "bin" / "tarvolin";
    platform::XdgAutostart autostart{temp / "autostart", "fr.varnell.Tarvolin", program, {"--autostart"}};
    platform::Settings settings{temp / "settings.json"};
    ScriptedAlert alert;

    void SetUp() override {
        std::filesystem::create_directories(program.parent_path());
        // The program has to exist for an entry naming it to count as enabled; with the file
        // missing the status would be notFound, as in the "program gone" case below.
        platform::files::writeAtomically(program, "#!/bin/sh\n", 0755);
    }
};

TEST_F(LaunchAtLoginTest, StatusesOfTheAutostartEntry) {
    struct Case {
        const char* name;
        std::optional<std::string> entry;
        Status status;
    };
    const std::string exec = "Exec=" + program.string() + " --autostart\n";
    // Three outcomes: an entry that is absent, hidden or switched off is notRegistered, even with
    // its program in place; one whose Exec is missing or leads to no program is notFound; the rest
    // are enabled. "sh" shows that a bare name is looked up on PATH, and the last case that an
    // Exec outside [Desktop Entry] does not count.
    const Case cases[] = {
        {"absent", std::nullopt, Status::notRegistered},
        {"ours", "[Desktop Entry]\nType=Application\n" + exec, Status::enabled},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", Status::notRegistered},
        {"turned off", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", Status::notRegistered},
        {"program gone", "[Desktop Entry]\nExec=" + (temp / "gone").string() + "\n", Status::notFound},
        {"name not on PATH", "[Desktop Entry]\nExec=tarvolin-no-such-program-here\n", Status::notFound},
        {"name on PATH", "[Desktop Entry]\nExec=sh -c true\n", Status::enabled},
        {"no Exec", "[Desktop Entry]\nType=Application\n", Status::notFound},
        {"Exec of another group", "[Other]\n" + exec + "[Desktop Entry]\nType=Application\n", Status::notFound},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears what the case before left; removing a file that is not there is no error.
        std::filesystem::remove(autostart.entryFile());
        if (test.entry) writeEntry(*test.entry);
        EXPECT_EQ(autostart.status(), test.status);
    }
}

TEST_F(LaunchAtLoginTest, TurningItOnWritesTheEntryAndOffRemovesIt) {
    tarvolin::LaunchAtLogin login(autostart, settings, alert);
    EXPECT_EQ(login.status.get(), Status::notRegistered);
    // Nothing has made the autostart folder yet, so turning the item on has to create it as well
    // as the entry.
    login.setEnabled(true);
    EXPECT_EQ(login.status.get(), Status::enabled);
    auto keys = platform::XdgAutostart::desktopEntryKeys(*platform::files::readFile(autostart.entryFile()));
    EXPECT_EQ(keys["Exec"], program.string() + " --autostart");
    EXPECT_EQ(keys["Type"], "Application");
    login.setEnabled(false);
    EXPECT_EQ(login.status.get(), Status::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(autostart.entryFile()));
}

TEST_F(LaunchAtLoginTest, AProgramPathIsQuotedWhereNeeded) {
    EXPECT_EQ(platform::XdgAutostart::quoteExecArgument("/usr/bin/tarvolin"), "/usr/bin/tarvolin");
    // The space calls for the outer quotes, and the quote inside the name gets a backslash.
    EXPECT_EQ(platform::XdgAutostart::quoteExecArgument("/home/a b/tar\"volin"), "\"/home/a b/tar\\\"volin\"");
    // A percent sign starts a field code in an Exec line, so a literal one is doubled; by itself
    // it calls for no quotes.
    EXPECT_EQ(platform::XdgAutostart::quoteExecArgument("100%"), "100%%");
    // The way back: the first word of the command, without its quotes and without the arguments
    // after it.
    EXPECT_EQ(platform::XdgAutostart::execProgram("\"/home/a b/x\" --autostart"), "/home/a b/x");
}

TEST_F(LaunchAtLoginTest, AFailedChangeIsLoggedAndTheStatusReadAgain) {
    // A file where the folder should be: the entry cannot be written.
    platform::files::writeAtomically(temp / "autostart", "");
    tarvolin::LaunchAtLogin login(autostart, settings, alert);
    // Captures from here on, so the single line expected below can only come from setEnabled.
    platform::log::CapturingSink logs;
    login.setEnabled(true);
    // The status comes from the entry on disk and not from what was asked, so it still says
    // notRegistered after the failed write.
    EXPECT_EQ(login.status.get(), Status::notRegistered);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].category, "login");
    EXPECT_EQ(logs.lines()[0].level, spdlog::level::err);
    // rfind at position 0 tests for a prefix; the reason that follows is left open.
    EXPECT_EQ(logs.lines()[0].message.rfind("Login item change failed: ", 0), 0u);
}

TEST_F(LaunchAtLoginTest, TheProposalIsShownOnceWhateverTheAnswer) {
    tarvolin::LaunchAtLogin login(autostart, settings, alert);
    alert.answer = false;  // "Plus tard"
    login.proposeIfNeeded();
    ASSERT_EQ(alert.shown.size(), 1u);
    EXPECT_EQ(alert.shown[0],
              (std::vector<std::string>{
                  "Ouvrir Tarvolin au démarrage de l’ordinateur ?",
                  "Tarvolin restera dans la zone de notification, prêt à envoyer vos fichiers et à tenir "
                  "votre Drive à jour. Vous pourrez le changer à tout moment dans les Réglages.",
                  "Activer", "Plus tard"}));
    // This setting is what ends the proposals: it is set after a refusal too, so the next call
    // stays silent although the status is still notRegistered.
    EXPECT_EQ(settings.boolean("launchAtLoginProposed"), true);
    EXPECT_EQ(login.status.get(), Status::notRegistered);
    login.proposeIfNeeded();
    EXPECT_EQ(alert.shown.size(), 1u);
}

TEST_F(LaunchAtLoginTest, ActivateTurnsItOn) {
    tarvolin::LaunchAtLogin login(autostart, settings, alert);
    alert.answer = true;
    login.proposeIfNeeded();
    EXPECT_EQ(login.status.get(), Status::enabled);
    EXPECT_TRUE(std::filesystem::exists(autostart.entryFile()));
}

TEST_F(LaunchAtLoginTest, NoProposalWhileRegisteredUntilItIsNotAndTheStatusIsAlwaysRead) {
    // An entry whose program is gone still counts as registered for the proposal: only
    // notRegistered leads to the question.
    writeEntry("[Desktop Entry]\nExec=" + (temp / "gone").string() + "\n");  // notFound
    tarvolin::LaunchAtLogin login(autostart, settings, alert);
    login.proposeIfNeeded();
    EXPECT_TRUE(alert.shown.empty());
    // Not set at all, rather than false: staying silent must not use up the one proposal, which is
    // still due further down.
    EXPECT_EQ(settings.boolean("launchAtLoginProposed"), std::nullopt);
    // Written behind the login item's back, so the status can only become enabled if
    // proposeIfNeeded reads it again.
    writeEntry("[Desktop Entry]\nExec=" + program.string() + "\n");  // enabled
    login.proposeIfNeeded();
    EXPECT_EQ(login.status.get(), Status::enabled);
    EXPECT_TRUE(alert.shown.empty());
    // Now both conditions hold, no entry and no earlier proposal, so the question comes. The
    // prepared answer is still false, so no entry is written.
    std::filesystem::remove(autostart.entryFile());
    login.proposeIfNeeded();
    EXPECT_EQ(alert.shown.size(), 1u);

    // With the setting in place no question can follow, and the last status read was
    // notRegistered. Enabled can therefore only come from a fresh read, made before the setting
    // stops the proposal.
    settings.set("launchAtLoginProposed", true);
    writeEntry("[Desktop Entry]\nExec=" + program.string() + "\n");
    login.proposeIfNeeded();
    EXPECT_EQ(login.status.get(), Status::enabled) << "refreshed even when no alert follows";
}

}  // namespace
