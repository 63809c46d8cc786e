// The wildcards of /x: and what they leave out, by name and by path from the
// top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths/exclusions.h"

namespace {

// The last argument of wildcard_match stays false throughout this table, so each byte counts as
// one character. A pattern has to cover the whole name, which is why "*.obj" rejects "x.obj.bak".
TEST(WildcardMatch, DosWildcardsByCharacter) {
    struct Case {
        const char* pattern;
        const char* name;
        bool fold; // ASCII letters folded
        bool matches;
    };
    // A star takes any run of characters, even an empty one, and may have to reach past an early
    // match: for "*a" against "banana" it must take "banan", not stop before the first a.
    const Case cases[] = {
        {"build", "build", false, true},
        {"build", "build2", false, false},
        {"build", "Build", false, false},
        {"build", "BUILD", true, true},
        {"*.obj", "x.obj", false, true},
        {"*.obj", "X.OBJ", false, false},
        {"*.obj", "X.OBJ", true, true},
        {"*.obj", ".obj", false, true},
        {"*.obj", "x.obj.bak", false, false},
        {"*", "anything.at.all", false, true},
        {"*", "", false, true},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*b*c", "aXbYbZ", false, false},
        {"*a", "banana", false, true},
        {"?", "x", false, true},
        {"?", "", false, false},
        {"?", "xy", false, false},
        {"d?ff.c", "diff.c", false, true},
        {"d?ff.c", "dff.c", false, false},
        {"??", "\xC3\xA9", false, true}, // UTF-8 é: two bytes on POSIX
        // A trailing ".*" takes a name without a dot too, as on DOS.
        {"*.*", "Makefile", false, true},
        {"*.*", "a.b", false, true},
        {"read*.*", "README", true, true},
        {"read*.*", "LICENSE", true, false},
        {"FOO.*", "FOO", false, true},
        {"FOO.*", "FOOD", false, false},
        // Folding is ASCII only: other bytes stay as they are.
        {"\xC3\xA9", "\xC3\x89", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name, c.fold, false), c.matches)
            << c.pattern << " against " << c.name << (c.fold ? " folded" : "");
    }
}

// The third argument folds case and the fourth reads the bytes as Shift JIS, so the same two bytes
// can match differently.
TEST(WildcardMatch, ShiftJisCharacterIsOneCharacter) {
    // 0x95 0x5C is one character whose second byte is a backslash, and 0x83 0x61
    // one whose second byte is the letter a, which folding leaves alone.
    EXPECT_TRUE(wildcard_match("?", "\x95\x5C", true, true));
    // Read byte by byte, the name is two characters, one too many for a single "?".
    EXPECT_FALSE(wildcard_match("?", "\x95\x5C", true, false));
    EXPECT_TRUE(wildcard_match("?.TXT", "\x95\x5C.TXT", true, true));
    // 0x41 and 0x61 are A and a, so folding each byte would make these two different characters
    // equal.
    EXPECT_FALSE(wildcard_match("\x83\x41", "\x83\x61", true, true));
    // By bytes, the star takes 0x95 and the backslash matches what is left. As a pair, in the next
    // check, no separate backslash remains to match.
    EXPECT_TRUE(wildcard_match("*\x5C", "\x95\x5C", true, false));
    EXPECT_FALSE(wildcard_match("*\x5C", "\x95\x5C", true, true));
}

// A pattern without a separator goes to names and applies at any depth. One with a separator goes
// to paths, split into components, with either slash accepted and outer ones dropped.
TEST(Exclusions, NamesAnywherePathsFromTheTop) {
    Exclusions exclusions;
    ASSERT_TRUE(add_exclusion(exclusions, "*.o"));
    ASSERT_TRUE(add_exclusion(exclusions, "build\\out"));
    ASSERT_TRUE(add_exclusion(exclusions, "/docs/*/tmp/"));
    // The leading separator alone makes this a path, so it excludes .git at the top but not
    // sub\.git.
    ASSERT_TRUE(add_exclusion(exclusions, "\\.git"));
    // Input that leaves no component is refused and adds nothing to either list, as the two list
    // checks below confirm.
    EXPECT_FALSE(add_exclusion(exclusions, ""));
    EXPECT_FALSE(add_exclusion(exclusions, "\\"));
    EXPECT_FALSE(add_exclusion(exclusions, "//"));
    ASSERT_EQ(exclusions.names, (std::vector<std::string>{"*.o"}));
    ASSERT_EQ(exclusions.paths, (std::vector<std::vector<std::string>>{
                                    {"build", "out"}, {"docs", "*", "tmp"}, {".git"}}));
    struct Case {
        const char* relative;
        const char* name;
        bool excluded;
    };
    // Directory and name together must have as many components as the path pattern. For
    // docs\*\tmp, docs\en plus tmp gives three and matches; docs plus tmp gives two and
    // docs\en\more plus tmp four, so neither does.
    const Case cases[] = {
        {"", "main.o", true},         {"src\\deep", "main.o", true},
        {"", "main.c", false},        {"build", "out", true},
        {"", "out", false},           {"build", "other", false},
        {"sub\\build", "out", false}, // a path starts at the top
        {"", "build", false},         {"docs\\en", "tmp", true},
        {"docs", "tmp", false},       {"docs\\en\\more", "tmp", false},
        {"", ".git", true},           {"sub", ".git", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_excluded(exclusions, c.relative, c.name), c.excluded)
            << c.relative << " | " << c.name;
    }
}

// The flag picks the top: false for top1, true for top2.
TEST(Exclusions, PathsFromEitherTop) {
    Exclusions exclusions;
    exclusions.top1 = "C:\\work\\tree";
    // This top already ends in its separator, so the rest starts right after its 3 characters.
    // After the 12 of C:\work\tree, a separator has to be skipped as well.
    exclusions.top2 = "C:\\";
    EXPECT_EQ(relative_to_top(exclusions, false, "C:\\work\\tree"), "");
    EXPECT_EQ(relative_to_top(exclusions, false, "C:\\work\\tree\\a\\b"), "a\\b");
    EXPECT_EQ(relative_to_top(exclusions, true, "C:\\"), "");
    EXPECT_EQ(relative_to_top(exclusions, true, "C:\\a"), "a");
    EXPECT_EQ(relative_to_top(exclusions, true, "C:\\a\\b"), "a\\b");
}

TEST(Exclusions, FoldedWhereTheHostFolds) {
    Exclusions exclusions;
    exclusions.ignore_case = true;
    ASSERT_TRUE(add_exclusion(exclusions, "Build\\OUT"));
    ASSERT_TRUE(add_exclusion(exclusions, "*.bak"));
    EXPECT_TRUE(is_excluded(exclusions, "BUILD", "out"));
    EXPECT_TRUE(is_excluded(exclusions, "", "NOTES.BAK"));
    // The flag counts when matching, not when adding: the patterns already stored now compare
    // exactly.
    exclusions.ignore_case = false;
    EXPECT_FALSE(is_excluded(exclusions, "BUILD", "out"));
    EXPECT_FALSE(is_excluded(exclusions, "", "NOTES.BAK"));
    // This holds only because the pattern was stored in the case it was typed in, even though
    // ignore_case was set when it was added.
    EXPECT_TRUE(is_excluded(exclusions, "Build", "OUT"));
}

} // namespace
