// Whole reports of the listing run.
#include <gtest/gtest.h>

#include "content/crc16.h"
#include "listing/listing_report.h"
#include "support.h"

namespace {

// Pins down, byte for byte, what a run over a single tree prints. Two tests write small files into
// a fresh temporary directory and compare whole reports from run_tool. Two others skip the walk
// and hand list_entry made-up entries, with a RunState whose output is a temporary stream that is
// then rewound and read back. The last checks the CRC alone; its values for "abc" and "123456789"
// turn up again in the expected reports, so a change to the CRC breaks both.
struct ListingTest : testing::Test {
    fs::path root;
    std::string t;
    void SetUp() override {
        root = make_temp_dir();
        fs::create_directories(root / "T");
        t = dos_path(root / "T");
    }
    void TearDown() override { remove_tree(root); }
};

// README.TXT shows the two sets of figures: raw, 5 bytes with CRC 3019, then as text, 4 bytes with
// CRC 2913, because the CR before LF is not counted. MAIN.C drops from 4 bytes to 2, losing its CR
// and the closing 0x1A. MAKEFILE has neither, so its two halves agree.
TEST_F(ListingTest, WorkedExampleWithAndWithoutFastOption) {
    write_file(root / "T/README.TXT", "abc\r\n");
    write_file(root / "T/MAKEFILE", "all:\n");
    fs::create_directories(root / "T/EMPTY");
    write_file(root / "T/SRC/MAIN.C", "x\r\n\x1a");
    // Files come before subdirectories at each level, whatever the order they were created in.
    const std::string full = "\\            \n"
                             "  MAKEFILE     000000052F36000000052F36\n"
                             "  README  .TXT 000000053019000000042913\n"
                             "  \\EMPTY       \n"
                             "  \\SRC         \n"
                             "      MAIN    .C   00000004FE97000000029E19\n";
    // With /F only the raw size remains: README.TXT keeps 5, not its text size of 4.
    const std::string fast = "\\            \n"
                             "  MAKEFILE     00000005\n"
                             "  README  .TXT 00000005\n"
                             "  \\EMPTY       \n"
                             "  \\SRC         \n"
                             "      MAIN    .C   00000004\n";
    const std::string src = "src: " + t + "\n";
    // /v, /a and /s change nothing in the listing.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"/v"}, {"/a"}, {"/s"}, {"/v", "/a", "/s"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.push_back(t);
        EXPECT_EQ(run_tool(args), (RunResult{src + full, "", 0}));
        // The option follows the path here, so this also checks that options are accepted after
        // it.
        args.push_back("/F");
        EXPECT_EQ(run_tool(args), (RunResult{src + fast, "", 0}));
    }
}

TEST_F(ListingTest, NameColumnsAndFigures) {
    write_file(root / "T/EMPTYFILE", "");
    // A lone 0x1A is one raw byte but empty as text, hence size 0 and CRC 0000 in the second half.
    write_file(root / "T/A.B", "\x1a");
    write_file(root / "T/a.long.name.with.dots", "abc");
    write_file(root / "T/VERYLONGBASENAME.EXTENSION", "123456789");
    // The final CR goes even without an LF after it, so the text half equals that of plain "abc":
    // size 3, CRC 9E25.
    write_file(root / "T/.profile", "abc\r");
    fs::create_directories(root / "T/DIR.WITH.DOTS");
    fs::create_directories(root / "T/ALONGDIRECTORYNAME");
    // The name splits at its first dot: the base is padded to 8 columns and the rest to at least
    // 4, and longer parts push the figures right instead of being cut.
    const std::string lower = "  a       .long.name.with.dots 000000039E25000000039E25\n";
    // Where names ignore case, "a.long..." sorts as "A.LONG...".
#ifdef _WIN32
    const std::string lower_first = lower;
    const std::string lower_last;
#else
    const std::string lower_first;
    const std::string lower_last = lower;
#endif
    EXPECT_EQ(run_tool({t}), (RunResult{"src: " + t +
                                            "\n"
                                            "\\            \n"
                                            "          .profile 000000045DAC000000039E25\n"
                                            "  A       .B   000000014FA3000000000000\n" +
                                            lower_first +
                                            "  EMPTYFILE     000000000000000000000000\n"
                                            "  VERYLONGBASENAME.EXTENSION "
                                            "00000009906E00000009906E\n" +
                                            lower_last +
                                            "  \\ALONGDIRECTORYNAME    \n"
                                            "  \\DIR     .WITH.DOTS\n",
                                        "", 0}));
}

// An entry listed as a directory that has since gone keeps its name columns
// and gets no figures; nothing is opened.
TEST_F(ListingTest, DirectoryEntryThatIsNoLongerADirectory) {
    DirEntry gone;
    gone.attrib = ATTR_DIR;
    gone.name = "GONE.DIR";
    std::FILE* out = temp_file();
    RunState run;
    run.output.out = out;
    list_entry(run, gone, FileChecksums{});
    // C requires repositioning between writing a stream and reading it.
    std::rewind(out);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    EXPECT_STREQ(line, "GONE    .DIR\n");
}

// The figure columns as "%08X%04X%08X%04X" gives them: sizes beyond eight
// hexadecimal digits widen the column, and nothing is cut.
TEST_F(ListingTest, FigureColumnsWidenPastEightDigits) {
    struct Case {
        const char* name;
        std::int64_t raw_size;
        std::uint16_t raw_crc;
        std::int64_t text_size;
        std::uint16_t text_crc;
        const char* line;
    };
    // No separator stands between figures, so a wide size shifts all that follows: 123456789,
    // 1234, 10000000000 (1 << 40) and BEEF run together.
    const Case cases[] = {
        {"A", 0, 0, 0, 0, "A            000000000000000000000000\n"},
        {"B.C", 0xABCDEF, 0xF, 0x10, 0xFFFF, "B       .C   00ABCDEF000F00000010FFFF\n"},
        {"LONGNAME9.LONGEXT", 0x123456789, 0x1234, std::int64_t{1} << 40, 0xBEEF,
         "LONGNAME9.LONGEXT 123456789123410000000000BEEF\n"},
        {"X", INT64_MAX, 0xFFFF, INT64_MAX, 0,
         "X            7FFFFFFFFFFFFFFFFFFF7FFFFFFFFFFFFFFF0000\n"},
    };
    for (const Case& c : cases) {
        DirEntry entry;
        entry.name = c.name;
        FileChecksums sums;
        sums.raw_size = c.raw_size;
        sums.raw_crc = c.raw_crc;
        sums.text_size = c.text_size;
        sums.text_crc = c.text_crc;
        std::FILE* out = temp_file();
        RunState run;
        run.output.out = out;
        list_entry(run, entry, sums);
        std::rewind(out);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
        std::fclose(out);
        EXPECT_STREQ(line, c.line) << c.name;
    }
}

TEST(Crc16, CheckValuesAndSplitFeeding) {
    EXPECT_EQ(crc16_table()[1], 0x1189);
    // Entry 128 of a table for a bit-reflected CRC is the polynomial itself, 0x8408, which is
    // 0x1021 reversed.
    EXPECT_EQ(crc16_table()[128], 0x8408);
    const unsigned char* digits = reinterpret_cast<const unsigned char*>("123456789");
    EXPECT_EQ(crc16_update(9, digits, 0), 0x906E);
    // A result can be passed back in as the seed for the next piece, so "123" then "456789" must
    // equal the whole.
    EXPECT_EQ(crc16_update(6, digits + 3, crc16_update(3, digits, 0)), 0x906E);
    EXPECT_EQ(crc16_update(3, reinterpret_cast<const unsigned char*>("abc"), 0), 0x9E25);
    // No bytes leave the seed unchanged, which is why empty files list CRC 0000.
    EXPECT_EQ(crc16_update(0, digits, 0), 0);
}

} // namespace
