// Memory running out while a directory is read, made by standing in for
// operator new: while armed, every request of ARMED_LIMIT bytes or more fails.
// This executable holds nothing else, so no other test meets the stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "support.h"

namespace {

constexpr std::size_t ARMED_LIMIT = 64 * 1024;
bool armed = false;

} // namespace

void* operator new(std::size_t size) {
    if (armed && size >= ARMED_LIMIT) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using AllocErrorTest = TwoTrees;

// A listing cut short by memory would report the entries it lacks as missing:
// the directory counts as unreadable instead, like one cut short by a read
// error. The small side still reads.
TEST_F(AllocErrorTest, ListingCutShortByMemoryCountsAsUnreadable) {
    std::string expected = heading + "\\\n";
    for (int k = 0; k < 2000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", k);
        write_file(root / "A" / name, "");
        if (k < 100) {
            write_file(root / "B" / name, "");
            expected += std::string("  + ") + name + "\n";
        }
    }
    armed = true;
    RunResult r = run_tool({"/f", a, b});
    armed = false;
    EXPECT_EQ(r, (RunResult{expected,
                            "malloc error\ncannot read " + a + ": Cannot allocate memory\n", 2}));
}

} // namespace
