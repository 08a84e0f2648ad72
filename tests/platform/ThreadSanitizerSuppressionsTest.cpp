// The ThreadSanitizer suppressions hide what GLib does inside itself, never a
// race between two functions of ours because one of them runs from a GLib
// callback. Run in the ThreadSanitizer build only: the race is made in a child
// run of this program, under the suppression file, which must report it.

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_THREAD__)
#define TARVOLIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVOLIN_THREAD_SANITIZER 1
#endif
#endif

namespace {

int shared = 0;

__attribute__((noinline)) void writeFromTheCallback() { shared = 1; }
__attribute__((noinline)) void writeFromTheTest() { shared = 2; }

// The race itself, run only as the child of the test below (disabled tests are skipped otherwise).
TEST(ThreadSanitizerSuppressions, DISABLED_RaceUnderAGLibCallback) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread([&] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer loop) -> gboolean {
            writeFromTheCallback();
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    writeFromTheTest();  // unsynchronised on purpose, with the callback's write
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

TEST(ThreadSanitizerSuppressions, ARaceOfOursUnderAGLibCallbackIsReported) {
#ifndef TARVOLIN_THREAD_SANITIZER
    GTEST_SKIP() << "a ThreadSanitizer build only";
#else
    testsupport::TempDir temp;
    const auto report = temp / "report";
    // The child's environment and arguments are made before the fork: the child only opens, duplicates and executes.
    std::vector<std::string> environment{"TSAN_OPTIONS=suppressions=" TSAN_SUPPRESSIONS ":exitcode=66:log_path=" +
                                         report.string()};
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("TSAN_OPTIONS=")) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=ThreadSanitizerSuppressions.DISABLED_RaceUnderAGLibCallback";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string name = "platform_tests";
    char* argv[] = {name.data(), filter.data(), disabled.data(), nullptr};
    const auto output = (temp / "output").string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file >= 0) {
            ::dup2(file, STDOUT_FILENO);
            ::dup2(file, STDERR_FILENO);
        }
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 66) << "the race went unreported";
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        if (entry.path().filename().string().starts_with("report")) {
            std::ifstream stream(entry.path());
            text.append(std::istreambuf_iterator<char>(stream), {});
        }
    EXPECT_NE(text.find("writeFromTheCallback"), std::string::npos) << text;
    EXPECT_NE(text.find("writeFromTheTest"), std::string::npos) << text;
#endif
}

}  // namespace
