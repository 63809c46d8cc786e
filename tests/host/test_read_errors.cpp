// A read error in the middle of a file, made by standing in for the C
// library's read() and pread(): a descriptor open on a file named FAILING gives its first
// piece and then fails with EIO. This executable holds nothing else, so no
// other test meets the stand-in.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "support.h"

namespace {

bool is_failing_file(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    std::string path(target, static_cast<std::size_t>(n));
    return path.size() >= 8 && path.compare(path.size() - 8, 8, "/FAILING") == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    if (fd > 2 && is_failing_file(fd) && lseek(fd, 0, SEEK_CUR) > 0) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buffer, count);
}

// Files with a size are read at offsets.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    if (fd > 2 && offset > 0 && is_failing_file(fd)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_pread64, fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return pread(fd, buffer, count, offset);
}

namespace {

using ReadErrorTest = TwoTrees;

TEST_F(ReadErrorTest, ReadErrorMidwayIsNeitherTheEndNorAVerdict) {
    // Equal up to the first piece: taking the error for the end would call
    // the pair identical, or different by length.
    std::string bytes(600000, 'x');
    write_file(root / "A/FAILING", bytes);
    write_file(root / "B/FAILING", bytes);
    const std::string notice = "cannot read " + a + "\\FAILING: Input/output error\n";
    EXPECT_EQ(run_tool({"/a", a, b}), (RunResult{heading, notice, 2}));
    EXPECT_EQ(
        run_tool({a}),
        (RunResult{"src: " + a + "\n\\            \n  FAILING      000000000000000000000000\n",
                   notice, 2}));
}

} // namespace
