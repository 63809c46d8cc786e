/*
 * Checks the printf-style formatter, through both format_append and format_to_buffer. Cases with a
 * fixed answer are spelled out in tables; the large sweeps combine flags, widths, precisions and
 * conversions into formats and demand the text that the host's snprintf writes for the same
 * argument. Two small helpers, one for each side, turn a format and its arguments into a string,
 * so that a test is one comparison. The last tests cover short buffers and appending to text that
 * is already there.
 */
#include "dos/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

// The formats below reach the routines through a variable: the compiler can
// check none of them. (A null %s is one of the cases.)
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#ifndef __clang__ // GCC's alone
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif

namespace {

// The arguments go by value into a C-style variable argument list, so their types must match the
// format exactly; nothing converts or checks them.
template <class... Arguments> std::string ours(const char* format, Arguments... arguments) {
    std::string text;
    format_append(text, format, arguments...);
    return text;
}

// The first snprintf has no buffer and only returns the length; the second writes the text. Its
// size is one more than the string's because snprintf also stores a NUL, which lands on the
// string's own terminator.
template <class... Arguments> std::string theirs(const char* format, Arguments... arguments) {
    int length = std::snprintf(nullptr, 0, format, arguments...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, arguments...);
    return text;
}

// The formatter has already run when an entry is built, so the loop below only compares strings.
struct Case {
    std::string actual;
    const char* expected;
};

TEST(FormatTest, ConversionsTheRuntimeUses) {
    // These answers are literals because several have no portable counterpart: a null %s, the look
    // of %p, sign flags on unsigned conversions. A negative star width means left-aligned, so -5
    // gives "ab" and three blanks. A width never cuts: %08llX of 0x1234567890 keeps all ten
    // digits.
    const Case cases[] = {
        {ours("%s|%s", "abc", ""), "abc|"},
        {ours("[%-8s]", "ab"), "[ab      ]"},
        {ours("[%8s]", "ab"), "[      ab]"},
        {ours("[%-3s]", "longer"), "[longer]"},
        {ours("[%.2s]", "longer"), "[lo]"},
        {ours("[%-*s]", 5, "ab"), "[ab   ]"},
        {ours("[%*s]", -5, "ab"), "[ab   ]"},
        {ours("[%.*s]", 3, "abcdef"), "[abc]"},
        {ours("%s", static_cast<const char*>(nullptr)), "(null)"},
        {ours("%c%c", 'A', 0xE9), "A\xE9"},
        {ours("%d %d %d", 0, -1, INT_MIN), "0 -1 -2147483648"},
        {ours("%u", 4294967295u), "4294967295"},
        {ours("%lu", 4294967295ul), "4294967295"},
        {ours("%zu", static_cast<std::size_t>(123456789)), "123456789"},
        {ours("%08lX", 0xBEEFul), "0000BEEF"},
        {ours("%04X", 0x906Eu), "906E"},
        {ours("%04X", 0x5u), "0005"},
        {ours("%x", 0xABCDu), "abcd"},
        {ours("%llX", 0xFEDCBA9876543210ull), "FEDCBA9876543210"},
        {ours("%08llX", 0x123ull), "00000123"},
        {ours("%08llX", 0x1234567890ull), "1234567890"},
        {ours("%llu", 18446744073709551615ull), "18446744073709551615"},
        {ours("%lld", static_cast<long long>(LLONG_MIN)), "-9223372036854775808"},
        {ours("% u|%+x|%+d|% d", 5u, 10u, 5, 5), "5|a|+5| 5"},
        {ours("100%%"), "100%"},
        {ours("%5%|"), "%|"},
        {ours("%p", reinterpret_cast<void*>(0x1234)),
         sizeof(void*) == 8 ? "0x0000000000001234" : "0x00001234"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

// What the formatter does not know is written as it stands, taking no
// argument: what follows still gets its own.
TEST(FormatTest, UnknownConversionsStayAsTheyStand) {
    // %e takes no argument, so the 7 is still there for %d. %n is copied out and stores nothing,
    // and the lone % at the end must not make the formatter read past the NUL.
    const char* format = "%e %d %n|%";
    EXPECT_EQ(ours(format, 7), "%e 7 %n|%");
}

// The pairs test which flag wins: - over 0, and + over a blank.
const char* const INTEGER_FLAGS[] = {"", "-", "0", "+", " ", "-+", "0+", "0 ", "-0", "+ "};
const char* const WIDTHS[] = {"", "1", "5", "12", "25"};
// "." means the same as ".0", and with it the value 0 has no digits at all: "<%5.0d>" gives five
// blanks between the brackets. ".21" is more than the 20 digits of the largest 64-bit number, so
// zeros must be added, and the width 25 still leaves room for padding around them.
const char* const PRECISIONS[] = {"", ".", ".0", ".1", ".4", ".21"};

// T has to be the type that the size prefix and conversion letters expect once the argument is
// promoted, since the value is passed on as it is. Conversions are single letters, each tried with
// every combination: 10 * 5 * 6 = 300 formats for a signed letter, and 4 * 5 * 6 = 120 for an
// unsigned one.
template <class T>
void expect_integers_as_snprintf(const char* size, const char* conversions,
                                 const std::vector<T>& values) {
    bool is_signed = std::numeric_limits<T>::is_signed;
    for (const char* flags : INTEGER_FLAGS) {
        // The sign flags of unsigned conversions are the C library's own
        // business (mingw's writes a blank for "% u"); a case below has ours.
        if (!is_signed && std::string(flags).find_first_of("+ ") != std::string::npos) {
            continue;
        }
        for (const char* width : WIDTHS) {
            for (const char* precision : PRECISIONS) {
                for (const char* c = conversions; *c != 0; ++c) {
                    // For example "-0", "12", ".4", "ll" and 'd' make "<%-012.4lld>". The brackets
                    // make padding at either end visible in a failure message.
                    std::string format =
                        std::string("<%") + flags + width + precision + size + *c + ">";
                    for (T value : values) {
                        ASSERT_EQ(ours(format.c_str(), value), theirs(format.c_str(), value))
                            << format << " of " << +value;
                    }
                }
            }
        }
    }
}

// 9 and 10, and 15 and 16, lie on either side of a new digit in decimal and in hexadecimal. For
// unsigned types the minimum is 0 again, which only repeats a case.
template <class T> std::vector<T> edge_values() {
    using Limits = std::numeric_limits<T>;
    std::vector<T> values = {
        0, 1, 9, 10, 15, 16, 255, Limits::max(), Limits::min(), static_cast<T>(Limits::max() / 3)};
    if (Limits::is_signed) {
        values.push_back(static_cast<T>(-1));
        values.push_back(static_cast<T>(-10));
        // The minimum has no positive counterpart in its type, so a plain negation overflows; one
        // above it is the lowest value that can be negated.
        values.push_back(static_cast<T>(Limits::min() + 1));
    }
    return values;
}

TEST(FormatTest, IntegersAsSnprintfWritesThem) {
    // Narrow types reach the formatter promoted to int, as printf's arguments do.
    expect_integers_as_snprintf<int>("hh", "di", {0, 1, -1, 127, -128, 255, 300, -300});
    // The formatter has to cut the promoted value back to the narrow type: with hh, 256 prints as
    // 0 and 0xFFFFFFFF as 255.
    expect_integers_as_snprintf<unsigned>("hh", "uxX", {0, 1, 127, 128, 255, 256, 0xFFFFFFFF});
    // Signed values wrap when cut: 65535 prints as -1 and 70000 as 70000 - 65536 = 4464.
    expect_integers_as_snprintf<int>("h", "di", {0, 1, -1, 32767, -32768, 65535, 70000});
    expect_integers_as_snprintf<unsigned>("h", "uxX", {0, 1, 32768, 65535, 65536, 0xFFFFFFFF});
    expect_integers_as_snprintf<int>("", "di", edge_values<int>());
    expect_integers_as_snprintf<unsigned>("", "uxX", edge_values<unsigned>());
    expect_integers_as_snprintf<long>("l", "di", edge_values<long>());
    expect_integers_as_snprintf<unsigned long>("l", "uxX", edge_values<unsigned long>());
    expect_integers_as_snprintf<long long>("ll", "di", edge_values<long long>());
    expect_integers_as_snprintf<unsigned long long>("ll", "uxX", edge_values<unsigned long long>());
    // z, j and t are paired with their own types and not with long, whose width differs between
    // hosts.
    expect_integers_as_snprintf<std::size_t>("z", "uxX", edge_values<std::size_t>());
    expect_integers_as_snprintf<std::intmax_t>("j", "di", edge_values<std::intmax_t>());
    expect_integers_as_snprintf<std::uintmax_t>("j", "uxX", edge_values<std::uintmax_t>());
    expect_integers_as_snprintf<std::ptrdiff_t>("t", "di", edge_values<std::ptrdiff_t>());
}

TEST(FormatTest, FixedPointAsSnprintfWritesIt) {
    // Ties at every precision (0.5, 1.25, 2.5), values just off a tie,
    // carries into a new digit (9.96, 999.5), the least and the largest
    // doubles, zeros and what is no number.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  1.25,
                                  1.35,
                                  0.05,
                                  9.96,
                                  999.5,
                                  999.4999,
                                  1.0 / 3,
                                  -2.0 / 3,
                                  123456.789,
                                  1e15,
                                  1e22,
                                  1.7976931348623157e308,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  4503599627370497.5,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // And doubles of every size, bit patterns from a fixed sequence.
    std::uint64_t state = 0x9E3779B97F4A7C15;
    for (int k = 0; k < 200; ++k) {
        // Unsigned overflow is meant here: the sequence runs modulo 2^64 and is the same in every
        // run.
        state = state * 6364136223846793005 + 1442695040888963407;
        double value = std::bit_cast<double>(state);
        // Only a NaN differs from itself. Random NaN patterns are dropped, so the quiet NaN in the
        // list above is the only one tested.
        if (value == value) {
            values.push_back(value);
        }
    }
    for (const char* flags : {"", "-", "0", "+", " ", "-+"}) {
        for (const char* width : {"", "1", "12"}) {
            // No precision means 6 digits. ".40" goes past what a double can distinguish, so the
            // digits must come from its exact binary value. That value also decides rounding: 1.35
            // is stored slightly above 1.35, so one digit gives 1.4 with no tie.
            for (const char* precision : {"", ".0", ".1", ".2", ".17", ".40"}) {
                for (const char* conversion : {"f", "F"}) {
                    std::string format =
                        std::string("<%") + flags + width + precision + conversion + ">";
                    for (double value : values) {
                        ASSERT_EQ(ours(format.c_str(), value), theirs(format.c_str(), value))
                            << format << " of " << value;
                    }
                }
            }
        }
    }
}

TEST(FormatTest, TextAsSnprintfWritesIt) {
    const char* const texts[] = {"", "a", "8.3 NAME.TXT", "\xE9t\xE9"};
    // Only - is tried, since C leaves the 0 flag undefined for %s and %c.
    for (const char* flags : {"", "-"}) {
        for (const char* width : WIDTHS) {
            for (const char* precision : PRECISIONS) {
                std::string format = std::string("<%") + flags + width + precision + "s>";
                for (const char* text : texts) {
                    ASSERT_EQ(ours(format.c_str(), text), theirs(format.c_str(), text)) << format;
                }
            }
            std::string format = std::string("<%") + flags + width + "c>";
            // int{} gives the list a single element type, int, which is also what %c takes from
            // the argument list.
            for (int c : {int{'x'}, int{' '}, 0xFF}) {
                ASSERT_EQ(ours(format.c_str(), c), theirs(format.c_str(), c)) << format;
            }
        }
    }
}

TEST(FormatTest, StarTakesWidthAndPrecisionFromTheArguments) {
    for (int width : {-12, -3, 0, 3, 12}) {
        // A negative precision counts as none given. For -42, a precision of 6 gives -000042,
        // while for "abcd" a precision of 2 gives ab and 0 gives nothing.
        for (int precision : {-1, 0, 2, 6}) {
            EXPECT_EQ(ours("<%*.*d>", width, precision, -42),
                      theirs("<%*.*d>", width, precision, -42));
            EXPECT_EQ(ours("<%*.*s>", width, precision, "abcd"),
                      theirs("<%*.*s>", width, precision, "abcd"));
        }
    }
}

// As snprintf: at most capacity - 1 characters and a NUL, and the length the
// whole text needs.
TEST(FormatTest, ShortBufferKeepsTheStartAndTellsTheWholeLength) {
    const char* format = "%s=%08lX";
    const std::string whole = "name=0000BEEF";
    // With capacity 0 nothing may be written, so a null buffer is allowed and the call only
    // measures.
    EXPECT_EQ(format_to_buffer(nullptr, 0, format, "name", 0xBEEFul), whole.size());
    for (std::size_t capacity = 1; capacity <= whole.size() + 2; ++capacity) {
        // One byte more than the capacity that is passed on: the last '#' must survive.
        std::vector<char> buffer(capacity + 1, '#');
        std::size_t length = format_to_buffer(buffer.data(), capacity, format, "name", 0xBEEFul);
        EXPECT_EQ(length, whole.size());
        // A capacity of 5 keeps "name", 1 keeps only the NUL, and 14 is the first to hold all 13
        // characters.
        std::size_t kept = std::min(capacity - 1, whole.size());
        EXPECT_EQ(std::string(buffer.data()), whole.substr(0, kept)) << capacity;
        EXPECT_EQ(buffer[capacity], '#') << "wrote past the capacity " << capacity;
    }
}

TEST(FormatTest, AppendKeepsWhatTheTextHeld) {
    std::string text = "C:\\";
    format_append(text, "%s\\%-4s|", "DIR", "A");
    // Appending an empty result must leave the text as it was, and the next call must carry on
    // from the same end.
    format_append(text, "%s", "");
    format_append(text, "%d", 5);
    EXPECT_EQ(text, "C:\\DIR\\A   |5");
    EXPECT_EQ(text.c_str()[text.size()], '\0');
}

} // namespace
