// Which program carries what, read from the built programs themselves: the
// application starts the Drive program and never serves a mount, so it needs
// no libfuse3 and holds none of the FUSE server; the Drive program holds no Qt
// and none of the application's side of the domains. The libraries a program
// needs are its dynamic section's NEEDED entries (readelf -d), what it holds
// or calls its symbols (nm -C). Each look for something absent has a crossed
// case where the same look finds it in the other program.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Program { tarvolin, vennacor };
enum class Look { neededLibraries, symbols };

struct Case {
    std::string name;
    Program program;
    Look look;
    std::string text;  // the start of a library's name, or a part of a symbol's line
    bool present;
};

std::optional<fs::path> programPath(Program program) {
    if (program == Program::vennacor) return fs::path(VENNACOR_PROGRAM);
#ifdef TARVOLIN_PROGRAM
    return fs::path(TARVOLIN_PROGRAM);
#else
    return std::nullopt;
#endif
}

std::optional<fs::path> findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The tool's output, line by line; fails the test when it does not run or end well.
std::vector<std::string> run(const std::vector<std::string>& arguments) {
    testsupport::TempDir temp;
    const auto output = temp / "output";
    const pid_t child = testsupport::spawnLogged(arguments, {{"LC_ALL", "C"}}, output);
    if (child < 0) {
        ADD_FAILURE() << arguments[0] << " did not start";
        return {};
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments[0] << " failed on " << arguments.back();
    std::vector<std::string> lines;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "0x... (NEEDED)  Shared library: [libfuse3.so.3]" gives libfuse3.so.3.
std::vector<std::string> neededLibraries(const fs::path& readelf, const fs::path& program) {
    std::vector<std::string> libraries;
    for (const auto& line : run({readelf.string(), "-d", "-W", program.string()})) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            libraries.push_back(line.substr(open + 1, close - open - 1));
    }
    return libraries;
}

// Read once per program and look: a program's symbols run to many thousands of lines.
const std::vector<std::string>& lookAt(const fs::path& tool, Look look, const fs::path& program) {
    static std::map<std::pair<Look, fs::path>, std::vector<std::string>> seen;
    auto found = seen.find({look, program});
    if (found == seen.end()) {
        auto lines = look == Look::neededLibraries ? neededLibraries(tool, program)
                                                   : run({tool.string(), "-C", program.string()});
        found = seen.emplace(std::make_pair(look, program), std::move(lines)).first;
    }
    return found->second;
}

std::vector<std::string> matching(const std::vector<std::string>& lines, Look look, const std::string& text) {
    std::vector<std::string> matches;
    for (const auto& line : lines) {
        const bool match =
            look == Look::neededLibraries ? line.rfind(text, 0) == 0 : line.find(text) != std::string::npos;
        if (match && matches.size() < 5) matches.push_back(line);
    }
    return matches;
}

class LinkBoundaryTest : public ::testing::TestWithParam<Case> {};

TEST_P(LinkBoundaryTest, ProgramCarriesOnlyItsShare) {
    const auto& row = GetParam();
    const auto program = programPath(row.program);
    if (!program) GTEST_SKIP() << "the application is not built (TARVOLIN_BUILD_APP=OFF)";
    const std::string toolName = row.look == Look::neededLibraries ? "readelf" : "nm";
    const auto tool = findTool(toolName);
    if (!tool) GTEST_SKIP() << toolName << " is not installed (binutils)";
    ASSERT_TRUE(fs::exists(*program)) << *program;

    const auto& lines = lookAt(*tool, row.look, *program);
    ASSERT_FALSE(lines.empty()) << toolName << " told nothing of " << *program;
    const auto matches = matching(lines, row.look, row.text);
    std::string shown;
    for (const auto& line : matches) shown += "\n  " + line;
    EXPECT_EQ(!matches.empty(), row.present)
        << program->filename() << (row.present ? " lacks \"" : " has \"") << row.text << "\"" << shown;
}

const std::string fp = "platform::fileprovider::";

const Case cases[] = {
    // The application: no FUSE library, none of the FUSE server, none of the host.
    {"TarvolinNeedsNoLibfuse", Program::tarvolin, Look::neededLibraries, "libfuse3.", false},
    {"TarvolinCallsNoFuseSession", Program::tarvolin, Look::symbols, "fuse_session_", false},
    {"TarvolinHoldsNoFuseFileSystem", Program::tarvolin, Look::symbols, fp + "FuseFileSystem", false},
    {"TarvolinHoldsNoFuseOperations", Program::tarvolin, Look::symbols, fp + "fuseOperations", false},
    {"TarvolinHoldsNoHostModel", Program::tarvolin, Look::symbols, fp + "HostModel", false},
    // The Drive program: no Qt, none of the application's side of the domains.
    {"VennacorNeedsNoQt", Program::vennacor, Look::neededLibraries, "libQt6", false},
    {"VennacorCallsNoQt", Program::vennacor, Look::symbols, "QCoreApplication", false},
    {"VennacorHoldsNoDomainManager", Program::vennacor, Look::symbols, fp + "DomainManager", false},
    {"VennacorHoldsNoProcessHost", Program::vennacor, Look::symbols, fp + "FuseProcessHost", false},
    // Crossed: the same looks find each of these in the other program.
    {"VennacorNeedsLibfuse", Program::vennacor, Look::neededLibraries, "libfuse3.", true},
    {"VennacorCallsFuseSession", Program::vennacor, Look::symbols, "fuse_session_", true},
    {"VennacorHoldsFuseFileSystem", Program::vennacor, Look::symbols, fp + "FuseFileSystem", true},
    {"VennacorHoldsFuseOperations", Program::vennacor, Look::symbols, fp + "fuseOperations", true},
    {"VennacorHoldsHostModel", Program::vennacor, Look::symbols, fp + "HostModel", true},
    {"TarvolinNeedsQtCore", Program::tarvolin, Look::neededLibraries, "libQt6Core.", true},
    {"TarvolinCallsQt", Program::tarvolin, Look::symbols, "QCoreApplication", true},
    {"TarvolinHoldsDomainManager", Program::tarvolin, Look::symbols, fp + "DomainManager", true},
    {"TarvolinHoldsProcessHost", Program::tarvolin, Look::symbols, fp + "FuseProcessHost", true},
};

INSTANTIATE_TEST_SUITE_P(Programs, LinkBoundaryTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
