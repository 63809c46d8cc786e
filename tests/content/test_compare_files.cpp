// Verdicts of the file comparison: byte-equal, equal once CR and ^Z are
// removed, different, or unreadable with a notice.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "content/compare_files.h"
#include "support.h"

namespace {

constexpr std::size_t PIECE = 131072; // what the comparison reads at a time

// The framework builds a new fixture for each test, so each has its own directory and its own
// held. Within one test, notices pile up in held until the test resets it.
struct CompareFilesTest : testing::Test {
    fs::path root;
    HeldNotices held;

    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override { remove_tree(root); }

    std::string notices() const { return held.text; }

    Verdict compare(const std::string& path1, const std::string& path2) {
        return compare_files(path1, path2, held);
    }

    // Compares the two contents both ways round; readable files give no
    // notice.
    std::string verdict(const std::string& one, const std::string& two) {
        write_file(root / "one", one);
        write_file(root / "two", two);
        const std::string p1 = dos_path(root / "one");
        const std::string p2 = dos_path(root / "two");
        const Verdict forward = compare(p1, p2);
        const Verdict backward = compare(p2, p1);
        EXPECT_EQ(forward, backward) << "the verdict depends on the order";
        // held is not cleared first, so a notice left from an earlier call in the same test fails
        // here too.
        EXPECT_EQ(held.count, 0u);
        EXPECT_EQ(notices(), "");
        // The name instead of the enumerator makes a failure readable.
        return verdict_name(forward);
    }
};

struct VerdictCase {
    std::string label;
    std::string one;
    std::string two;
    Verdict expected;
};

// Takes the length separately because building a string from a bare char pointer stops at the
// first NUL: "a\0b" would become "a".
std::string with_nul(const char* text, std::size_t n) {
    return std::string(text, n);
}

TEST_F(CompareFilesTest, SmallFiles) {
    // Some literals are split after \x1a because a hex escape swallows all hex digits that follow:
    // "\x1acd" would be one escape, not 0x1A, c and d.
    const std::vector<VerdictCase> cases = {
        {"two empty files", "", "", VERDICT_SAME},
        {"equal bytes", "abc\r\n\x1a", "abc\r\n\x1a", VERDICT_SAME},
        {"empty vs CR and ^Z only", "", "\r\x1a\r\r\x1a", VERDICT_TEXT_SAME},
        {"CRLF vs LF", "one\r\ntwo\r\n", "one\ntwo\n", VERDICT_TEXT_SAME},
        {"trailing ^Z on one side", "text\n\x1a", "text\n", VERDICT_TEXT_SAME},
        {"trailing CR on one side", "x\r", "x", VERDICT_TEXT_SAME},
        {"^Z in the middle",
         "ab\x1a"
         "cd",
         "abcd", VERDICT_TEXT_SAME},
        {"^Z does not end the text",
         "ab\x1a"
         "cd",
         "ab", VERDICT_DIFFERENT},
        {"prefix", "abc", "abcd", VERDICT_DIFFERENT},
        {"stripped prefix", "a\r\nb\r\n", "a\nb\nc", VERDICT_DIFFERENT},
        {"CR line ends vs LF", "a\rb\r", "a\nb\n", VERDICT_DIFFERENT},
        {"CR vs LF alone", "\r", "\n", VERDICT_DIFFERENT},
        {"CR moved across a letter", "a\rb\n", "ab\r\n", VERDICT_TEXT_SAME},
        {"CR and LF swapped", "\r\n", "\n\r", VERDICT_TEXT_SAME},
        {"last byte differs", "abcd", "abce", VERDICT_DIFFERENT},
        {"same size, other order", "abcd", "abdc", VERDICT_DIFFERENT},
        {"NUL bytes", with_nul("a\0b", 3), with_nul("a\0c", 3), VERDICT_DIFFERENT},
        {"NUL is text", with_nul("a\0", 2), "a", VERDICT_DIFFERENT},
        // Only 0x0D and 0x1A go, not bytes that share their low bits.
        {"0x8D is text", "a\x8d", "a", VERDICT_DIFFERENT},
        {"0x9A is text", "a\x9a", "a", VERDICT_DIFFERENT},
        {"0x0C and 0x1B are text", "\x0c\x1b", "", VERDICT_DIFFERENT},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(verdict(c.one, c.two), verdict_name(c.expected));
    }
}

// Lines of pseudo-random letters, deterministic for a seed.
std::string make_text(std::size_t size, unsigned seed) {
    // The standard fixes the output sequence of mt19937, so the text is the same on each platform.
    // It has exactly size bytes and no CR or ^Z, so it is its own stripped form.
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        text += (random() % 40 == 0) ? '\n' : static_cast<char>('a' + random() % 26);
    }
    return text;
}

// The text with control bytes added: CRs wherever the raw offset is one of
// the boundaries, a run of run_length CRs at text offset run_at, and either a
// CR before every LF or a ^Z every 997 bytes.
std::string with_controls(const std::string& text, std::size_t run_at, std::size_t run_length,
                          const std::set<std::size_t>& boundaries, bool crlf) {
    std::string raw;
    raw.reserve(text.size() + text.size() / 20 + run_length + boundaries.size());
    auto put = [&](char c) {
        // A loop, since a CR added at one boundary can bring the next byte onto another: with 8191
        // and 8192 in the set, two CRs go in before c. A boundary at or beyond the end of the
        // finished raw bytes gets none.
        while (boundaries.count(raw.size()) != 0) {
            raw += '\r';
        }
        raw += c;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The run skips put because its bytes are CRs already, which meets a boundary inside it. A
        // length of 0 adds nothing.
        if (i == run_at) {
            raw.append(run_length, '\r');
        }
        // The added control byte goes through put as well, so boundary CRs may come before it.
        // Without crlf the test holds at i = 0, so the raw bytes then begin with ^Z.
        if (crlf ? text[i] == '\n' : i % 997 == 0) {
            put(crlf ? '\r' : '\x1a');
        }
        put(text[i]);
    }
    return raw;
}

TEST_F(CompareFilesTest, LongFilesWhoseRawBytesDrift) {
    // More than six pieces of text, so the comparison must refill its input many times while the
    // two sides are out of step.
    const std::string text = make_text(820000, 7);
    // 2 * PIECE is 262144 again, and the set keeps it once.
    const std::set<std::size_t> boundaries = {8191,   8192,      16384,     262143,
                                              262144, 2 * PIECE, 3 * PIECE, 3 * PIECE + 1};
    // One side CRLF with a long CR run near the start, the other LF with a few
    // ^Zs: the raw streams drift apart by thousands of bytes, while both hold
    // CRs on the same boundaries.
    const std::string crlf = with_controls(text, 100, 5000, boundaries, true);
    const std::string lf = with_controls(text, 0, 0, boundaries, false);
    // About one byte in 40 is an LF, so some 20500 CRs and the run of 5000 stand against 823 ^Zs.
    // This and the loop below prove the setup before any verdict is asked for.
    ASSERT_GT(crlf.size(), lf.size() + 10000);
    for (std::size_t at : boundaries) {
        ASSERT_EQ(crlf[at], '\r');
        ASSERT_EQ(lf[at], '\r');
    }
    EXPECT_EQ(verdict(crlf, lf), "TEXT_SAME");
    EXPECT_EQ(verdict(crlf, text), "TEXT_SAME");

    // The places are near the 8192 edge, at the start of the second piece, in the middle, and at
    // the last byte.
    for (std::size_t at : {std::size_t{8190}, PIECE, std::size_t{500000}, text.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "text byte " << at << " changed");
        std::string other = text;
        // make_text writes lower-case letters and LF, so Q surely changes the byte while the
        // length stays.
        other[at] = (other[at] == 'Q') ? 'R' : 'Q';
        // Without crlf the places of the control bytes depend on offsets and not on letters, so
        // this file differs from lf in a single raw byte.
        EXPECT_EQ(verdict(crlf, with_controls(other, 0, 0, boundaries, false)), "DIFFERENT");
        EXPECT_EQ(verdict(crlf, other), "DIFFERENT");
        EXPECT_EQ(verdict(text, other), "DIFFERENT");
    }
}

TEST_F(CompareFilesTest, OneFileEndsWhereTheOtherGoesOn) {
    // A run longer than two pieces leaves whole pieces with no text at all.
    for (std::size_t length : {std::size_t{1000}, PIECE}) {
        const std::string common = make_text(length, 3);
        // With 1000 bytes in common, a run of 262145 covers raw offsets 1000 to 263144, so the
        // whole second piece, 131072 to 262143, strips to nothing. That must not be taken for the
        // end of the file.
        for (std::size_t run : {std::size_t{16385}, PIECE, std::size_t{300001}, 2 * PIECE + 1}) {
            SCOPED_TRACE(testing::Message()
                         << length << " bytes in common, then " << run << " CR bytes");
            const std::string crs = common + std::string(run, '\r');
            EXPECT_EQ(verdict(common, crs), "TEXT_SAME");
            // The x follows the whole run, so the difference shows only to a reader that goes on
            // after the other file has ended.
            EXPECT_EQ(verdict(common, crs + "x"), "DIFFERENT");
            // Both files end in dropped bytes, in opposite order, so neither tail may count as
            // text.
            EXPECT_EQ(verdict(common + "\r\x1a", crs + "\x1a\r"), "TEXT_SAME");
            EXPECT_EQ(verdict(common + "\r", crs + "\n"), "DIFFERENT");
        }
    }
}

TEST_F(CompareFilesTest, FilesOnPieceBoundaries) {
    // The last piece read is one byte short, full, a single byte, full again, and five bytes.
    for (std::size_t size : {PIECE - 1, PIECE, PIECE + 1, 2 * PIECE, 2 * PIECE + 5}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        const std::string text = make_text(size, static_cast<unsigned>(size));
        std::string last = text;
        // Just the last byte differs, so everything before it must be compared without an early
        // verdict.
        last.back() = (last.back() == 'Q') ? 'R' : 'Q';
        EXPECT_EQ(verdict(text, text), "SAME");
        EXPECT_EQ(verdict(text, last), "DIFFERENT");
        // At size PIECE the added byte is alone in the second piece: a CR there leaves the text
        // equal, an x does not.
        EXPECT_EQ(verdict(text, text + "\r"), "TEXT_SAME");
        EXPECT_EQ(verdict(text, text + "x"), "DIFFERENT");
        std::string first = text;
        // The CR takes the place of a text byte, so equal text sits one raw offset apart from the
        // first byte to the last.
        first[0] = '\r';
        EXPECT_EQ(verdict(first, text.substr(1)), "TEXT_SAME");
    }
}

// Raw equality comes first because equal bytes also have equal text: asked the other way round,
// SAME would never come out.
Verdict reference(const std::string& one, const std::string& two) {
    if (one == two) {
        return VERDICT_SAME;
    }
    return plain_text(one) == plain_text(two) ? VERDICT_TEXT_SAME : VERDICT_DIFFERENT;
}

TEST_F(CompareFilesTest, AgreesWithAPlainReference) {
    std::mt19937 random(20240611);
    // CR is listed twice, so half the draws are dropped bytes and short strings often share their
    // text.
    const char alphabet[] = {'a', 'b', '\n', '\r', '\r', '\x1a'};
    auto random_bytes = [&](std::size_t max) {
        // max + 1 lets both the empty string and the full length occur.
        std::string bytes(random() % (max + 1), ' ');
        for (char& c : bytes) {
            c = alphabet[random() % sizeof alphabet];
        }
        return bytes;
    };
    // Inserts and removes CR and ^Z bytes at random places.
    auto shuffle_controls = [&](std::string raw) {
        // Up to five edits, each of which removes a control byte it hits or else inserts one, so
        // the stripped text never changes. at may equal the size, which means insertion at the
        // end; the size test must come before raw[at] is read.
        for (unsigned k = random() % 6; k > 0; --k) {
            const std::size_t at = random() % (raw.size() + 1);
            if (at < raw.size() && (raw[at] == '\r' || raw[at] == '\x1a')) {
                raw.erase(at, 1);
            } else {
                raw.insert(at, 1, (random() % 3 == 0) ? '\x1a' : '\r');
            }
        }
        return raw;
    };
    // Indexed by the verdict's value, so the verdicts counted here must be below 4.
    std::size_t seen[4] = {};
    for (int n = 0; n < 400; ++n) {
        std::string one;
        std::string two;
        switch (n % 4) {
        case 0: // independent, short enough to collide often
            one = random_bytes(6);
            two = random_bytes(6);
            break;
        case 1: // the same text, CRs and ^Zs moved about
            one = random_bytes(40);
            two = shuffle_controls(one);
            one = shuffle_controls(one);
            break;
        case 2: // as case 1, then one letter changed, added or removed
        {
            one = random_bytes(40);
            two = shuffle_controls(one);
            // The edit may erase a CR or ^Z and leave the text equal, so this case can end in
            // TEXT_SAME. That is why the expected verdict comes from reference and not from the
            // case number.
            const std::size_t at = random() % (two.size() + 1);
            if (at < two.size() && random() % 2 == 0) {
                two.erase(at, 1);
            } else {
                two.insert(at, 1, 'a');
            }
            break;
        }
        default: // identical
            // These rounds alone give SAME 100 times in 400.
            one = random_bytes(40);
            two = one;
            break;
        }
        const Verdict expected = reference(one, two);
        ++seen[expected];
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << testing::PrintToString(one)
                                        << " vs " << testing::PrintToString(two));
        ASSERT_EQ(verdict(one, two), verdict_name(expected));
    }
    // The generator must reach every readable verdict often.
    EXPECT_GT(seen[VERDICT_SAME], 50u);
    EXPECT_GT(seen[VERDICT_TEXT_SAME], 50u);
    EXPECT_GT(seen[VERDICT_DIFFERENT], 50u);
}

TEST_F(CompareFilesTest, UnreadableFilesAreNoticed) {
    write_file(root / "file", "text\n");
    fs::create_directories(root / "dir");
#ifndef _WIN32 // FIFOs are POSIX's
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a comparison
    // that simply opens it would hang the test.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
#endif
    const std::string file = dos_path(root / "file");
    struct UnreadableCase {
        std::string path;
        std::string reason;
    };
    // The reasons for the missing file and the directory have the wording of the C library's
    // messages for ENOENT and EISDIR.
    const std::vector<UnreadableCase> cases = {
        {dos_path(root / "missing"), "No such file or directory"},
        {dos_path(root / "dir"), "Is a directory"},
#ifndef _WIN32
        {dos_path(root / "fifo"), "not a regular file"}, // must not block
#endif
        {"Q:\\file", "No such file or directory"},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string notice = "cannot read " + c.path + ": " + c.reason + "\n";
        // In either position there must be exactly one notice, and it must name the unreadable
        // file and not the good one.
        for (bool first : {true, false}) {
            SCOPED_TRACE(first ? "as the first file" : "as the second file");
            // Starts empty, so the text and the count belong to this one comparison.
            held = HeldNotices{};
            const Verdict got = first ? compare(c.path, file) : compare(file, c.path);
            EXPECT_EQ(verdict_name(got), verdict_name(VERDICT_UNREADABLE));
            EXPECT_EQ(notices(), notice);
            EXPECT_EQ(held.count, 1u);
        }
    }
}

// A tree walk compares many files: none may stay open, whatever the verdict.
TEST_F(CompareFilesTest, LeavesNoFileOpen) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files are handles, not the C library's descriptors counted here";
#endif
    write_file(root / "a", "text\r\n");
    write_file(root / "b", "text\n");
    const std::string a = dos_path(root / "a");
    const std::string b = dos_path(root / "b");
    const std::string missing = dos_path(root / "missing");
    // open gives the lowest free descriptor number. Closing it at once frees the number again, so
    // a later call returns the same one unless a descriptor below or at it was left open.
    auto lowest_free_fd = [] {
        const int fd = open("/dev/null", O_RDONLY);
        close(fd);
        return fd;
    };
    const int before = lowest_free_fd();
    EXPECT_EQ(compare(a, b), VERDICT_TEXT_SAME);
    EXPECT_EQ(compare(a, a), VERDICT_SAME);
    // One file can be opened and the other not, so the open one must be closed on the failure path
    // too; the next line does the same the other way round.
    EXPECT_EQ(compare(a, missing), VERDICT_UNREADABLE);
    EXPECT_EQ(compare(missing, b), VERDICT_UNREADABLE);
    EXPECT_EQ(lowest_free_fd(), before);
}

} // namespace
