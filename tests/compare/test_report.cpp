// Whole reports of the comparison run, and the messages of the command line.
#include <gtest/gtest.h>

#include "support.h"

#include <cstring>

namespace {

#ifdef _WIN32
// The reason expected for a path that leads through a plain file, as in PLAIN/x. Windows gives the
// same words as for a missing file.
const std::string NOT_A_DIRECTORY_TEXT = "No such file or directory";
#else
// Asked of the C library at run time, since the wording for ENOTDIR may differ from one library to
// another.
const std::string NOT_A_DIRECTORY_TEXT = std::strerror(ENOTDIR);
#endif

struct ReportTest : TwoTrees {
    // The two trees of the worked example, as shipped.
    void make_example() {
        // The recursive option is what brings SUB and the other subdirectories along; without it
        // only the files at the top would be copied.
        const fs::path shipped = fs::path(VEMRO_SOURCE_DIR) / "examples";
        fs::copy(shipped / "tree1", root / "A", fs::copy_options::recursive);
        fs::copy(shipped / "tree2", root / "B", fs::copy_options::recursive);
    }
};

// One option setting and the lines it must give. The heading is not part of lines, as the loop
// puts it in front.
struct Column {
    std::vector<std::string> options;
    std::string lines;
};

TEST_F(ReportTest, WorkedExampleInEveryOptionSetting) {
    make_example();
    // The golden file holds the heading too, so it is cut off here before the loop adds it again.
    // /s drops what only one side has (X.TXT, Y.TXT, NEW2, ONLY1). Under /f sizes alone decide:
    // CRLF.TXT turns from = to *, and S1.C, a difference in the full comparison, is no longer
    // reported, nor is the SUB header above it.
    const std::vector<Column> columns = {
        {{}, golden_output("examples.posix.txt", a, b).substr(heading.size())},
        {{"/a"},
         "\\\n"
         "  = CRLF.TXT\n"
         "    SAME.TXT\n"
         "  - X.TXT\n"
         "  + Y.TXT\n"
         "  +\\NEW2\n"
         "  -\\ONLY1\n"
         "   \\SUB\n"
         "      * S1.C\n"
         "       \\DEEP\n"
         "            D.C\n"},
        {{"/s"},
         "\\\n"
         "  = CRLF.TXT\n"
         "    SAME.TXT\n"
         "   \\SUB\n"
         "      * S1.C\n"
         "       \\DEEP\n"
         "            D.C\n"},
        {{"/f"},
         "\\\n"
         "  * CRLF.TXT\n"
         "  - X.TXT\n"
         "  + Y.TXT\n"
         "  +\\NEW2\n"
         "  -\\ONLY1\n"},
        {{"/v"},
         "=CRLF.TXT\n"
         "-X.TXT \n"
         "+Y.TXT \n"
         "+NEW2\\\n"
         "-ONLY1\\\n"
         "*SUB\\S1.C\n"},
        {{"/v", "/a"},
         "=CRLF.TXT\n"
         " SAME.TXT\n"
         "-X.TXT \n"
         "+Y.TXT \n"
         "+NEW2\\\n"
         "-ONLY1\\\n"
         "*SUB\\S1.C\n"
         " SUB\\DEEP\\D.C\n"},
    };
    for (const Column& column : columns) {
        std::vector<std::string> args = column.options;
        args.push_back(a);
        args.push_back(b);
        SCOPED_TRACE(testing::PrintToString(column.options));
        // The status is 1 in each setting, because each still reports at least one entry marked *.
        EXPECT_EQ(run_tool(args), (RunResult{heading + column.lines, "", 1}));
    }
}

// The same report must come out wherever the options stand among the paths, and in whichever
// letter case.
TEST_F(ReportTest, OptionsAnywhereAndInEitherCase) {
    make_example();
    const std::string lines = "=CRLF.TXT\n"
                              " SAME.TXT\n"
                              "*SUB\\S1.C\n"
                              " SUB\\DEEP\\D.C\n";
    // The last two orders add /a to /s. The expected lines stay those of /s: entries that only one
    // side has are still left out.
    const std::vector<std::vector<std::string>> orders = {
        {"/s", "/v", a, b}, {a, "/V", b, "/S"},       {a, b, "/v", "/s"},
        {"/S", a, "/v", b}, {"/a", "/s", "/v", a, b}, {"/v", "/s", "/A", a, b},
    };
    for (const auto& args : orders) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(run_tool(args), (RunResult{heading + lines, "", 1}));
    }
}

TEST_F(ReportTest, IdenticalTreesPrintOnlyTheirPaths) {
    for (const char* side : {"A", "B"}) {
        write_file(root / side / "F.TXT", "x\r\n");
        write_file(root / side / "D/G.TXT", "y\n");
        // E is empty on both sides and appears in none of the reports below, not even under /a,
        // where D gets a header for the file it holds.
        fs::create_directories(root / side / "E");
    }
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading, "", 0}));
    EXPECT_EQ(run_tool({"/f", a, b}), (RunResult{heading, "", 0}));
    // /a prints entries that are the same, but they are no differences, so the status stays 0.
    EXPECT_EQ(run_tool({"/a", a, b}),
              (RunResult{heading + "\\\n    F.TXT\n   \\D\n        G.TXT\n", "", 0}));
}

TEST_F(ReportTest, DeepDifferenceShowsEachEnclosingHeaderOnce) {
    write_file(root / "A/P/Q/R/F", "1");
    write_file(root / "B/P/Q/R/F", "2");
    write_file(root / "A/P/Q/R/G", "1");
    write_file(root / "B/P/Q/R/G", "2");
    write_file(root / "A/P/Q/S/H", "same");
    write_file(root / "B/P/Q/S/H", "same");
    write_file(root / "A/P/Q/T/K", "1");
    write_file(root / "B/P/Q/T/K", "2");
    // The header \R stands once above both F and G. S holds only a file that is the same on both
    // sides, so its header is not printed, and \T follows directly under the \Q already shown.
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + "\\\n"
                                                     "   \\P\n"
                                                     "       \\Q\n"
                                                     "           \\R\n"
                                                     "              * F\n"
                                                     "              * G\n"
                                                     "           \\T\n"
                                                     "              * K\n",
                                           "", 1}));
    // With /v there are no headers: each line carries its whole path from the top, so P\Q is
    // repeated.
    EXPECT_EQ(run_tool({"/v", a, b}),
              (RunResult{heading + "*P\\Q\\R\\F\n*P\\Q\\R\\G\n*P\\Q\\T\\K\n", "", 1}));
}

TEST_F(ReportTest, FileAgainstDirectoryOfTheSameName) {
    write_file(root / "A/N", "file");
    write_file(root / "B/N/INSIDE", "x");
    // Files sort before directories, so entry_order gives -1 for file N against directory N, and
    // merge_step takes the file from the first side alone. That side is then at its end, and the
    // directory comes from the second side alone. INSIDE is not listed, as the directory's own
    // line stands for its contents.
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + "\\\n  - N\n  +\\N\n", "", 1}));
    EXPECT_EQ(run_tool({"/v", a, b}), (RunResult{heading + "-N \n+N\\\n", "", 1}));
    // Both entries exist on one side only, so /s leaves them out. With nothing reported the status
    // is 0, although the trees differ.
    EXPECT_EQ(run_tool({"/s", a, b}), (RunResult{heading, "", 0}));
}

TEST_F(ReportTest, FastModeJudgesBySizeAlone) {
    // Three bytes on each side with different contents: under /f the two count as the same. OTHER
    // has five bytes against four, so it is a difference.
    write_file(root / "A/SAME_SIZE", "abc");
    write_file(root / "B/SAME_SIZE", "xyz");
    write_file(root / "A/OTHER", "abc\r\n");
    write_file(root / "B/OTHER", "abc\n");
    EXPECT_EQ(run_tool({"/f", a, b}), (RunResult{heading + "\\\n  * OTHER\n", "", 1}));
    // /a brings the SAME_SIZE line without a mark, which shows that the pair was compared and
    // taken for equal.
    EXPECT_EQ(run_tool({"/f", "/a", a, b}),
              (RunResult{heading + "\\\n  * OTHER\n    SAME_SIZE\n", "", 1}));
}

TEST_F(ReportTest, SortsFilesBeforeDirectoriesByteByByte) {
#ifdef _WIN32
    GTEST_SKIP() << "B and b are one name on Windows' file systems";
#endif
    // Upper case sorts before lower case, and "b" before "b.c".
    for (const char* name : {"b.c", "B", "a", "b"}) {
        // Created out of order, so that the order in the report cannot simply be that of creation.
        write_file(root / "A" / name, "x");
    }
    for (const char* name : {"0", "C", "c"}) {
        fs::create_directories(root / "A" / name);
    }
    // With B empty, every entry of A is on one side only and is printed, so the report shows the
    // whole sorted order: files B, a, b, b.c, then directories 0, C, c. Directory 0 comes after
    // the files although its byte is lower than theirs.
    fs::create_directories(root / "B");
    EXPECT_EQ(run_tool({a, b}), (RunResult{heading + "\\\n"
                                                     "  - B\n"
                                                     "  - a\n"
                                                     "  - b\n"
                                                     "  - b.c\n"
                                                     "  -\\0\n"
                                                     "  -\\C\n"
                                                     "  -\\c\n",
                                           "", 1}));
}

// The messages of the command line, each with the lines that come before it.
TEST_F(ReportTest, CommandLineMessages) {
    // A and B hold the same file, so a run that gets as far as comparing them prints the heading
    // alone and ends with status 0.
    write_file(root / "A/F", "x");
    write_file(root / "B/F", "x");
    write_file(root / "PLAIN", "x");
    const std::string plain = (root / "PLAIN").string();
    const std::string missing = (root / "MISSING").string();
    const std::string usage = "vemro v1.9\n"
                              "usage: vemro <option> dir1 dir2\n"
                              "\toption: /a (show all), /s (show same), /f (fast), /v (verbose)\n";
    // Expected only where a word starting with a dash was taken for a path or ignored, as with -a
    // and --x; /av does not bring it.
    const std::string hint = "options start with /: vemro /? lists them\n";
    // Relative arguments are resolved from here, so the expected text for -a is built from this
    // path and the one for /av from its drive.
    const std::string cwd = dos_path(fs::current_path());
    const std::string plain_why = "cannot read " + dos_path(plain) + ": not a directory\n";
    const std::string missing_why =
        "cannot read " + dos_path(missing) + ": No such file or directory\n";
    // Holds the whole expected result, heading included, because many of these runs stop before a
    // heading is printed.
    struct Case {
        std::vector<std::string> args;
        RunResult expected;
    };
    // Options run together, as /av, are taken for a path from the root of the current drive, hence
    // the first two characters of cwd. In "-a", a, b the word -a fills the first path's place, so
    // b is the third path and is ignored. Of two bad paths only the first is named. A plain file
    // given alone ends with status 0 and no output. Two paths count as the same directory despite
    // a closing slash or another letter case of the drive, and the heading is then printed before
    // the message.
    const std::vector<Case> cases = {
        {{}, {"", usage, 2}},
        {{"/a", "/s", "/f", "/v"}, {"", usage, 2}},
        {{a, b, "third", "/y"}, {heading, "argument third ignored\nargument /y ignored\n", 0}},
        {{plain, missing}, {"", "illegal path: " + plain + "\n" + plain_why, 2}},
        {{a, missing}, {"", "illegal path: " + missing + "\n" + missing_why, 2}},
        {{a, plain}, {"", "illegal path: " + plain + "\n" + plain_why, 2}},
        {{"/av", a},
         {"",
          "illegal path: /av\ncannot read " + cwd.substr(0, 2) +
              "\\av: No such file or directory\n",
          2}},
        {{"-a", a, b},
         {"",
          "argument " + b + " ignored\nillegal path: -a\ncannot read " + cwd +
              "\\-a: No such file or directory\n" + hint,
          2}},
        {{a, b, "--x"}, {heading, "argument --x ignored\n" + hint, 0}},
        {{missing}, {"", "illegal path: " + missing + "\n" + missing_why, 2}},
        {{plain}, {"", "", 0}},
        {{a, a}, {"src: " + a + "\ndst: " + a + "\n", "same directory specified\n", 2}},
        {{a, a + "/"}, {"src: " + a + "\ndst: " + a + "\n", "same directory specified\n", 2}},
        {{a, "c" + a.substr(1)},
         {"src: " + a + "\ndst: c" + a.substr(1) + "\n", "same directory specified\n", 2}},
        {{"Q:\\", "q:\\"}, {"src: Q:\\\ndst: q:\\\n", "same directory specified\n", 2}},
        {{"Q:\\X", a}, {"", "illegal path: Q:\\X\ncannot read Q:\\X: no such drive\n", 2}},
        // Each reason an illegal path can have.
        {{"\\..\\x", a},
         {"", "illegal path: \\..\\x\ncannot read \\..\\x: .. above the root\n", 2}},
        {{a, "C:\\" + std::string(70000, 'n')},
         {"",
          "illegal path: C:\\" + std::string(70000, 'n') + "\ncannot read C:\\" +
              std::string(70000, 'n') + ": too long for the host\n",
          2}},
        {{plain + "/x"},
         {"",
          "illegal path: " + plain + "/x\ncannot read " + dos_path(plain) +
              "\\x: " + NOT_A_DIRECTORY_TEXT + "\n",
          2}},
        {{""}, {"", "illegal path: \ncannot read \"\": No such file or directory\n", 2}},
        // A usage error: /x without its pattern.
        {{a, b, "/x"}, {"", "/x needs a pattern, as /x:*.bak\n" + usage, 2}},
        {{"/X:", a, b}, {"", "/X: needs a pattern, as /x:*.bak\n" + usage, 2}},
        {{"/x:\\", a, b}, {"", "/x:\\ needs a pattern, as /x:*.bak\n" + usage, 2}},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters, or the path of 70000 letters would flood the output of a failed
        // case.
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 200));
        EXPECT_EQ(run_tool(c.args), c.expected);
    }
}

// Help and version go to standard output with status 0, whatever else the
// command line holds; a word that names something stays a path.
TEST_F(ReportTest, HelpAndVersion) {
    const std::string usage = "vemro v1.9\n"
                              "usage: vemro <option> dir1 dir2\n"
                              "\toption: /a (show all), /s (show same), /f (fast), /v (verbose)\n";
    // The help starts with the same lines that a usage error prints, then goes on with listings,
    // patterns and exit statuses.
    const std::string help =
        usage + "       vemro <option> dir\n"
                "\tlists one tree: each file's size and CRC-16s; /f: sizes only\n"
                "\t/x:pattern leaves out entries, on both sides; may be repeated:\n"
                "\t  a name with wildcards * and ?, or a path from the top (/x:build\\out)\n"
                "\t/?, -h, --help: this help; --version: the version line\n"
                "exit status: 0 no difference, 1 differences reported, 2 trouble\n"
                "The manual (man vemro, or vemro.txt in the zip) describes every message.\n";
    // Help wins over what would otherwise be done or refused: a comparison of a and b is not run,
    // and /x without its pattern brings no usage error. Given both --help and --version, the one
    // that comes first decides, as the check with the two swapped shows below.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/?"},
                                               {"-h"},
                                               {"--help"},
                                               {"-H"},
                                               {"--HELP"},
                                               {a, b, "/?"},
                                               {"/x", "-h"},
                                               {"--help", "--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(run_tool(args), (RunResult{help, "", 0}));
    }
    EXPECT_EQ(run_tool({"--version"}), (RunResult{"vemro v1.9\n", "", 0}));
    EXPECT_EQ(run_tool({"--version", "--help", a}), (RunResult{"vemro v1.9\n", "", 0}));
    // A directory called -h is listed, as before.
    fs::create_directories(root / "-h");
    const std::string dashed = dos_path(root / "-h");
    EXPECT_EQ(run_tool({dashed}), (RunResult{"src: " + dashed + "\n\\            \n", "", 0}));
    // Run from root, where -h now exists, the bare word names that directory and is listed instead
    // of giving the help. This needs the binary with its own working directory, since the name is
    // relative.
    EXPECT_EQ(run_binary({"-h"}, root),
              (RunResult{"src: " + dashed + "\n\\            \n", "", 0}));
    // /? still gives the help in that same directory.
    EXPECT_EQ(run_binary({"/?"}, root), (RunResult{help, "", 0}));
}

TEST_F(ReportTest, NamesDifferingOnlyInCaseAreDifferentDirectories) {
#ifdef _WIN32
    GTEST_SKIP() << "dir and DIR are one name on Windows' file systems";
#endif
    // One byte each, but different ones, so the pair is reported with *. Were the two directories
    // taken for one, the run would end with "same directory specified" instead, as it does for
    // paths that differ only in the case of the drive letter.
    write_file(root / "dir/F", "x");
    write_file(root / "DIR/F", "y");
    const std::string lower = dos_path(root / "dir");
    const std::string upper = dos_path(root / "DIR");
    EXPECT_EQ(run_tool({lower, upper}),
              (RunResult{"src: " + lower + "\ndst: " + upper + "\n\\\n  * F\n", "", 1}));
}

TEST_F(ReportTest, DriveRootsOfOtherDrivesAreEmptyDirectories) {
    write_file(root / "A/F", "x");
    fs::create_directories(root / "A/D");
    // The root of drive Q: is accepted and counts as empty, so both entries of A are on one side
    // only. A path below that root, Q:\X, is refused with "no such drive" in the command line
    // cases.
    EXPECT_EQ(run_tool({a, "Q:\\"}),
              (RunResult{"src: " + a + "\ndst: Q:\\\n\\\n  - F\n  -\\D\n", "", 1}));
    // Q: without a backslash is taken for the root Q:\, and its listing is the top line alone.
    EXPECT_EQ(run_tool({"Q:"}), (RunResult{"src: Q:\\\n\\            \n", "", 0}));
}

TEST_F(ReportTest, ReportThatCannotBeWrittenIsTrouble) {
    // F differs, so this run would end with status 1 if its report could be written; the expected
    // 2 shows that the failed write takes precedence.
    write_file(root / "A/F", "1");
    write_file(root / "B/F", "2");
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full";
#endif
    // Linux lets this device be opened for writing, then fails each write with "No space left on
    // device".
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // A report this short may stay in the stream's buffer, so the failure may not show until the
    // buffer is flushed. The message must be in the result before the stream is closed here.
    RunResult result = run_tool({a, b}, full);
    std::fclose(full);
    EXPECT_EQ(result, (RunResult{"", "cannot write the report: No space left on device\n", 2}));
}

} // namespace

namespace {

using ThreadSettingTest = TwoTrees;

// VEMRO_THREADS is a whole number from 1 to 256 in digits alone; anything
// else is said in one line, and the run is otherwise as without the setting.
TEST_F(ThreadSettingTest, InvalidValueIsSaidAndTheAutomaticChoiceUsed) {
    write_file(root / "A" / "f", "one");
    write_file(root / "B" / "f", "two");
    // The run without the setting is what the runs below are measured against; it is checked
    // first, so that they are not compared with a wrong report.
    const RunResult automatic = run_tool({a, b});
    ASSERT_EQ(automatic, (RunResult{heading + "\\\n  * f\n", "", 1}));
    // Both ends of the range, and a number with leading zeros, which are allowed. Nothing may be
    // said about them, as the error text is compared too.
    for (const char* valid : {"1", "007", "256"}) {
        EXPECT_EQ(run_tool({a, b}, nullptr, valid), automatic) << valid;
    }
    EXPECT_EQ(run_tool({a, b}, nullptr, ""), automatic) << "empty: as unset";
    // 0 and 257 lie just outside the range, and the long number is too large for 64 bits. The
    // blank before 4 and the plus sign are forms that strtol would accept, but only digits are
    // allowed here.
    for (const char* invalid :
         {"0", "-1", "257", "12345678901234567890123", "abc", "0x10", "4 ", " 4", "+4", "4.0"}) {
        RunResult run = run_tool({a, b}, nullptr, invalid);
        const std::string prefix =
            std::string("VEMRO_THREADS=") + invalid + " is not a number from 1 to 256: ";
        const std::string suffix = " threads used\n";
        // Must stop the test on failure: the count below is cut out by subtracting both lengths
        // from that of the whole text, which makes sense only when both parts are there.
        ASSERT_TRUE(run.err.starts_with(prefix) && run.err.ends_with(suffix)) << run.err;
        // What is left between the two is the number of threads chosen. It can differ between
        // machines, so it is checked only to be made of digits and at least 1.
        const std::string count =
            run.err.substr(prefix.size(), run.err.size() - prefix.size() - suffix.size());
        EXPECT_FALSE(count.empty()) << invalid;
        EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << run.err;
        EXPECT_GE(std::stoi(count), 1) << invalid;
        // With the message taken away, the report and the status must equal those of the automatic
        // run.
        run.err.clear();
        EXPECT_EQ(run, automatic) << invalid;
    }
}

} // namespace
