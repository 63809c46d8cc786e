// Memory running out while a directory is read, made by the stand-in for
// operator new (alloc_stand_in.cpp): while armed, every request of
// ALLOC_ARMED_LIMIT bytes or more fails. This executable holds nothing else,
// so no other test meets the stand-in.
#include <gtest/gtest.h>

#include <cstdio>

#include "alloc_stand_in.h"
#include "support.h"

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
    alloc_armed = true;
    RunResult r = run_tool({"/f", a, b});
    alloc_armed = false;
    EXPECT_EQ(r, (RunResult{expected,
                            "malloc error\ncannot read " + a + ": Cannot allocate memory\n", 2}));
}

} // namespace
