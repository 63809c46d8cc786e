// The built binary as a user runs it: from a working directory, with relative
// paths, on the shipped example trees.
#include <gtest/gtest.h>

#include "support.h"

namespace {

const fs::path SOURCE_DIR = VEMRO_SOURCE_DIR;

// The comparison ends with status 1 because the example trees differ, while a listing alone ends
// with 0.
TEST(Process, ShippedExamplesFromTheSourceDirectory) {
    const std::string top = dos_path(SOURCE_DIR);
    EXPECT_EQ(run_binary({"examples/tree1", "examples/tree2"}, SOURCE_DIR),
              (RunResult{golden_output("examples.posix.txt", top + "\\examples\\tree1",
                                       top + "\\examples\\tree2"),
                         "", 1}));
    EXPECT_EQ(run_binary({"examples/listing"}, SOURCE_DIR),
              (RunResult{golden_output("listing.posix.txt", top + "\\examples\\listing"), "", 0}));
    // With /f a listing gives sizes without checksums, so each file's line ends after eight
    // digits. The backslash here must lead to the same directory as the slash in the run above.
    EXPECT_EQ(run_binary({"/f", "examples\\listing"}, SOURCE_DIR),
              (RunResult{"src: " + top +
                             "\\examples\\listing\n"
                             "\\            \n"
                             "  MAKEFILE     00000005\n"
                             "  README  .TXT 00000005\n"
                             "  \\EMPTY       \n"
                             "  \\SRC         \n"
                             "      MAIN    .C   00000004\n",
                         "", 0}));
}

TEST(Process, RelativePathsAndExitStatus) {
    const fs::path root = make_temp_dir();
    write_file(root / "A/F", "same");
    write_file(root / "B/F", "same");
    write_file(root / "C/F", "other");
    const std::string top = dos_path(root);
    // Headings show resolved paths: "./B/" loses its dot and its closing slash.
    EXPECT_EQ(run_binary({"A", "./B/"}, root),
              (RunResult{"src: " + top + "\\A\ndst: " + top + "\\B\n", "", 0}));
    // A/../A comes back to \A, and C// becomes \C. F holds four bytes on one side and five on the
    // other, so /v marks it * and the status is 1.
    EXPECT_EQ(run_binary({"A/../A", "C//", "/v"}, root),
              (RunResult{"src: " + top + "\\A\ndst: " + top + "\\C\n*F\n", "", 1}));
    // Without arguments the usage goes to the error output, with status 2.
    EXPECT_EQ(run_binary({}, root),
              (RunResult{"",
                         "vemro v1.9\nusage: vemro <option> dir1 dir2\n\toption: /a (show all), "
                         "/s (show same), /f (fast), /v (verbose)\n",
                         2}));
    remove_tree(root);
}

} // namespace
