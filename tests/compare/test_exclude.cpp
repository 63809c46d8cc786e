// Whole runs with entries left out (/x:): by name anywhere, by wildcard, by
// path from the top, on both sides or one, in every report form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct ExcludeTest : TwoTrees {
    void SetUp() override {
        TwoTrees::SetUp();
        write_file(root / "A/keep.txt", "same\n");
        write_file(root / "B/keep.txt", "same\n");
        write_file(root / "A/diff.c", "1\n");
        write_file(root / "B/diff.c", "22\n");
        write_file(root / "A/notes.BAK", "bak\n");
        write_file(root / "B/z.OBJ", "Y\n");
        write_file(root / "A/.git/HEAD", "ref\n");
        write_file(root / "A/build/out/o.bin", "o\n");
        write_file(root / "A/build/keep.h", "h\n");
        write_file(root / "B/build/keep.h", "h\n");
        write_file(root / "A/sub/x.obj", "1\n");
        write_file(root / "B/sub/x.obj", "2\n");
        write_file(root / "A/sub/build/z", "z\n");
    }
};

struct Case {
    std::vector<std::string> options;
    std::string lines; // after the src: and dst: lines
    int status;
};

TEST_F(ExcludeTest, ComparisonsLeaveOutWhatMatches) {
    // z.OBJ matches *.obj only where letters are folded (DOS, Windows).
    const bool fold = host_wildcards_fold_case();
    const std::string z_obj = fold ? "" : "  + z.OBJ\n";
    const std::vector<Case> cases = {
        {{},
         "\\\n  * diff.c\n  - notes.BAK\n  + z.OBJ\n  -\\.git\n   \\build\n      -\\out\n"
         "   \\sub\n      * x.obj\n      -\\build\n",
         1},
        // A name, wherever it is, on the side that has it.
        {{"/x:.git"},
         "\\\n  * diff.c\n  - notes.BAK\n  + z.OBJ\n   \\build\n      -\\out\n"
         "   \\sub\n      * x.obj\n      -\\build\n",
         1},
        {{"/x:build"},
         "\\\n  * diff.c\n  - notes.BAK\n  + z.OBJ\n  -\\.git\n   \\sub\n      * x.obj\n",
         1},
        // Wildcards, and the host's letter case.
        {{"/x:*.obj"},
         "\\\n  * diff.c\n  - notes.BAK\n" + z_obj +
             "  -\\.git\n   \\build\n      -\\out\n"
             "   \\sub\n      -\\build\n",
         1},
        {{"/X:*.OBJ"},
         fold ? "\\\n  * diff.c\n  - notes.BAK\n  -\\.git\n   \\build\n      -\\out\n"
                "   \\sub\n      -\\build\n"
              : "\\\n  * diff.c\n  - notes.BAK\n  -\\.git\n   \\build\n      -\\out\n"
                "   \\sub\n      * x.obj\n      -\\build\n",
         1},
        {{"/x:?iff.?"},
         "\\\n  - notes.BAK\n  + z.OBJ\n  -\\.git\n   \\build\n      -\\out\n"
         "   \\sub\n      * x.obj\n      -\\build\n",
         1},
        {{"/x:*.*"}, "", 0},
        // Paths from the top, with either separator.
        {{"/x:build\\out"},
         "\\\n  * diff.c\n  - notes.BAK\n  + z.OBJ\n  -\\.git\n   \\sub\n      * x.obj\n"
         "      -\\build\n",
         1},
        {{"/x:sub/build", "/x:\\build\\out"},
         "\\\n  * diff.c\n  - notes.BAK\n  + z.OBJ\n  -\\.git\n   \\sub\n      * x.obj\n",
         1},
        {{"/x:out"},
         "\\\n  * diff.c\n  - notes.BAK\n  + z.OBJ\n  -\\.git\n   \\sub\n      * x.obj\n"
         "      -\\build\n",
         1},
        // Repeated, until no difference is left: status 0.
        {{"/x:*.obj", "/x:z.OBJ", "/x:diff.c", "/x:notes.BAK", "/x:.git", "/x:build"}, "", 0},
        // With the other options.
        {{"/a", "/x:build", "/x:.git", "/x:sub"},
         "\\\n  * diff.c\n    keep.txt\n  - notes.BAK\n  + z.OBJ\n",
         1},
        {{"/s", "/x:diff.c"},
         "\\\n    keep.txt\n   \\build\n        keep.h\n   \\sub\n      * x.obj\n",
         1},
        {{"/f", "/x:*.BAK", "/x:sub"},
         "\\\n  * diff.c\n  + z.OBJ\n  -\\.git\n   \\build\n      -\\out\n",
         1},
        {{"/v", "/x:build\\out", "/x:.git", "/x:*.BAK"},
         "*diff.c\n+z.OBJ \n*sub\\x.obj\n-sub\\build\\\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.begin() + static_cast<long>(args.size() / 2), a);
        args.push_back(b);
        EXPECT_EQ(run_tool(args), (RunResult{heading + c.lines, "", c.status}));
    }
}

TEST_F(ExcludeTest, ListingsLeaveOutWhatMatches) {
    const std::string src = "src: " + a + "\n\\            \n";
    EXPECT_EQ(run_tool({"/x:build", "/x:.git", a}),
              (RunResult{src + "  diff    .c   000000020F67000000020F67\n"
                               "  keep    .txt 000000050C92000000050C92\n"
                               "  notes   .BAK 000000042D7A000000042D7A\n"
                               "  \\sub         \n"
                               "      x       .obj 000000020F67000000020F67\n",
                         "", 0}));
    // ".git" is a name with an extension of three; "out" has none.
    EXPECT_EQ(run_tool({"/f", a, "/x:*.?", "/x:*.??", "/x:*.???", "/x:sub\\build"}),
              (RunResult{src + "  \\build       \n"
                               "      \\out         \n"
                               "  \\sub         \n",
                         "", 0}));
}

#ifndef _WIN32
// What is left out is not read: entries that would each give a notice (a
// FIFO, a name with a line break, a directory that cannot be read) give none.
TEST_F(ExcludeTest, WhatIsLeftOutIsNeverRead) {
    ASSERT_EQ(mkfifo((root / "A/pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "B/pipe").c_str(), 0600), 0);
    write_file(root / "A/line\nbreak", "x");
    const std::vector<std::string> others = {a,          b,          "/x:build", "/x:.git",
                                             "/x:*.BAK", "/x:z.OBJ", "/x:sub"};
    std::vector<std::string> args = others;
    args.insert(args.end(), {"/x:pipe", "/x:line*"});
    EXPECT_EQ(run_tool(args), (RunResult{heading + "\\\n  * diff.c\n", "", 1}));
    // Without those two: a notice for each.
    EXPECT_EQ(run_tool(others),
              (RunResult{heading + "\\\n  * diff.c\n",
                         "cannot read " + a + "\\line\\nbreak: name holds a line break\n" +
                             "cannot read " + a + "\\pipe: not a regular file\n" + "cannot read " +
                             b + "\\pipe: not a regular file\n",
                         2}));
    // A directory that cannot be read, left out: no notice either.
    fs::create_directories(root / "A/closed");
    fs::create_directories(root / "B/closed");
    args.push_back("/x:closed");
    const NobodyRun run = run_tool_as_nobody(args, root, {root / "A/closed", root / "B/closed"});
    if (!run.skip.empty()) {
        GTEST_SKIP() << run.skip;
    }
    EXPECT_EQ(run.result, (RunResult{heading + "\\\n  * diff.c\n", "", 1}));
}
#endif

} // namespace
