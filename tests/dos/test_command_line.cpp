/*
 * Checks how a raw DOS command tail is cut into arguments: at blanks, with quotes keeping blanks,
 * up to a carriage return, the given length or the argument capacity. A helper supplies the text
 * and pointer buffers and returns copies of the arguments; the tests of exact limits call
 * split_command_tail with buffers of their own.
 */
#include "dos/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& tail, int capacity = 64) {
    std::vector<char> text(tail.size() + 1, '#');
    std::vector<char*> arguments(static_cast<std::size_t>(capacity) + 1, nullptr);
    int count =
        split_command_tail(tail.data(), tail.size(), text.data(), arguments.data(), capacity);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        // The pointers lead into the local text buffer, so the arguments are copied before it goes
        // away.
        result.emplace_back(arguments[static_cast<std::size_t>(i)]);
    }
    return result;
}

struct Case {
    std::string tail;
    std::vector<std::string> arguments;
};

TEST(CommandLineTest, SplitsAtBlanksAndKeepsQuotedBlanks) {
    // Quotes group but do not separate: x"y z"w is one argument, xy zw, and an empty pair still
    // counts as one.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {" C:\\TREE1 C:\\TREE2", {"C:\\TREE1", "C:\\TREE2"}},
        {"/a\t/S  x ", {"/a", "/S", "x"}},
        {"\"two words\" one", {"two words", "one"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\" a", {"", "a"}},
        {"\"unended quote", {"unended quote"}},
        {"a\rb c", {"a"}},
        {"lower Case", {"lower", "Case"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.tail), c.arguments) << c.tail;
    }
}

TEST(CommandLineTest, StopsAtTheGivenLength) {
    const std::string tail = " a b c d";
    std::vector<char> text(tail.size() + 1);
    char* arguments[8];
    // Four characters are " a b", so c and d are never seen.
    EXPECT_EQ(split_command_tail(tail.data(), 4, text.data(), arguments, 8), 2);
    EXPECT_STREQ(arguments[1], "b");
}

TEST(CommandLineTest, TakesNoMoreArgumentsThanThereIsRoomFor) {
    EXPECT_EQ(split(" a b c d", 2), (std::vector<std::string>{"a", "b"}));
}

// The longest tail DOS keeps, one character per argument: the text needs
// length + 1 bytes and no more.
TEST(CommandLineTest, TextFitsInTheTailLengthAndOne) {
    std::string tail;
    for (int i = 0; i < 63; ++i) {
        tail += "x ";
    }
    tail += "y";
    // The tail has 63 * 2 + 1 = 127 characters and makes 64 arguments of one character and a NUL,
    // exactly 128 bytes. The byte at index 128 is the guard.
    std::vector<char> text(tail.size() + 2, '#');
    std::vector<char*> arguments(64);
    EXPECT_EQ(split_command_tail(tail.data(), tail.size(), text.data(), arguments.data(), 64), 64);
    EXPECT_STREQ(arguments[63], "y");
    EXPECT_EQ(text[tail.size() + 1], '#');
}

} // namespace
