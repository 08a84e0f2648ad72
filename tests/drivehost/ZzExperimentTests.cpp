#include "tests/drivehost/DriveMountFixture.h"
#include <fcntl.h>
#include <unistd.h>
namespace drivehost {
namespace {
void put(const std::filesystem::path& p, const std::string& text) {
    int f = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, text.data(), text.size()), (ssize_t)text.size());
    ASSERT_EQ(::close(f), 0);
}
TEST_F(DriveMountTest, ZzRenameThenTruncate) {
    for (int round = 0; round < 200; ++round) {
        const auto a = mount / ("a" + std::to_string(round) + ".txt");
        const auto b = mount / ("b" + std::to_string(round) + ".txt");
        put(a, "texte 12");
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 80));
        ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
        ASSERT_EQ(::truncate(b.c_str(), 5), 0);
        ASSERT_EQ(readText(b), "texte") << round;
    }
}
}  // namespace
}  // namespace drivehost
