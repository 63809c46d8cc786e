// Path resolution against a given drive context, the trailing separator, the
// directory and file tests, and resolution against the host.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "paths/paths.h"
#include "support.h"

namespace {

PathContext work_context(bool double_byte = false) {
    PathContext context;
    context.current_drive = 'C';
    context.drive_dirs = {"C:\\WORK\\SUB", "D:\\DATA"};
    context.limit = 260;
    context.double_byte = double_byte;
    return context;
}

std::optional<std::string> resolve(std::string_view path, const PathContext& context) {
    std::string result;
    if (!resolve_path(result, path, context)) {
        return std::nullopt;
    }
    return result;
}

struct ResolveCase {
    std::string path;
    std::optional<std::string> expected; // nullopt: resolution fails
    bool double_byte = false;
};

const std::optional<std::string> FAILS;

TEST(ResolvePath, CasesInWorkContext) {
    const std::vector<ResolveCase> cases = {
        // Relative to the current directory of the current drive.
        {"", "C:\\WORK\\SUB"},
        {".", "C:\\WORK\\SUB"},
        {"x", "C:\\WORK\\SUB\\x"},
        {"x/", "C:\\WORK\\SUB\\x"},
        {"x\\", "C:\\WORK\\SUB\\x"},
        {"x//y", "C:\\WORK\\SUB\\x\\y"},
        {"a\\\\b/\\c", "C:\\WORK\\SUB\\a\\b\\c"},
        {"./x/./y/.", "C:\\WORK\\SUB\\x\\y"},
        {"..", "C:\\WORK"},
        {"..\\y", "C:\\WORK\\y"},
        {"../..", "C:\\"},
        {"..\\..\\", "C:\\"},
        {"..\\..\\..", FAILS},
        {"a\\..\\..\\..\\..", FAILS},
        {"x\\..\\..\\..\\x", "C:\\x"},
        {"...", "C:\\WORK\\SUB\\..."},
        {".x", "C:\\WORK\\SUB\\.x"},
        {"x.", "C:\\WORK\\SUB\\x."},
        {"..x\\.x.", "C:\\WORK\\SUB\\..x\\.x."},
        // From the root of the current drive, whose letter comes in upper case.
        {"\\", "C:\\"},
        {"/", "C:\\"},
        {"\\x\\y", "C:\\x\\y"},
        {"/x/y/", "C:\\x\\y"},
        {"//x", "C:\\x"},
        {"\\..", FAILS},
        {"\\x\\..\\..", FAILS},
        // Drive, colon, separator: the letter stays as typed.
        {"C:\\", "C:\\"},
        {"c:\\", "c:\\"},
        {"c:\\x", "c:\\x"},
        {"c:/x/", "c:\\x"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\a\\..", "C:\\"},
        {"C:\\..", FAILS},
        {"C:\\a\\..\\..", FAILS},
        {"D:\\x", "D:\\x"},
        {"d:/x", "d:\\x"},
        {"E:\\", "E:\\"},
        {"C:\\...\\.x", "C:\\...\\.x"},
        // A bare drive or a drive-relative path: that drive's current directory.
        {"C:", "C:\\WORK\\SUB"},
        {"c:", "C:\\WORK\\SUB"},
        {"c:x", "C:\\WORK\\SUB\\x"},
        {"C:..", "C:\\WORK"},
        {"D:", "D:\\DATA"},
        {"d:", "D:\\DATA"},
        {"D:name", "D:\\DATA\\name"},
        {"d:name", "D:\\DATA\\name"},
        {"d:name/", "D:\\DATA\\name"},
        {"d:..\\y", "D:\\y"},
        {"d:..\\..", FAILS},
        {"E:x", "E:\\x"},
        {"e:x", "E:\\x"},
        {"e:", "E:\\"},
        {"e:.", "E:\\"},
        {"e:..", FAILS},
        // Shift JIS: the second byte of a double-byte character never separates.
        {"C:\\\x95\\\\x", "C:\\\x95\\\\x", true},
        {"C:\\\x95\\", "C:\\\x95\\", true},
        {"C:\\\x95\\\\", "C:\\\x95\\", true},
        {"C:\\\x95\\..\\x", "C:\\\x95\\..\\x", true},
        {"C:\\\x95\\\\..\\x", "C:\\x", true},
        {"\x95\\", "C:\\WORK\\SUB\\\x95\\", true},
        {"C:\\\xE0/\\x", "C:\\\xE0/\\x", true},
        {"C:\\\x88\x9F\\x", "C:\\\x88\x9F\\x", true}, // 0x9F here is a second byte
        {"C:\\\x88\x9F\\..\\x", "C:\\x", true},
        {"C:\\a\x95", "C:\\a\x95", true}, // a lead byte at the very end
        // Without double-byte names the same bytes separate.
        {"C:\\\x95\\\\x", "C:\\\x95\\x"},
        {"C:\\\x95\\", "C:\\\x95"},
        {"C:\\\x95\\..\\x", "C:\\x"},
        // UTF-8 names: their last byte (0x86, 0x95) would pair with the
        // separator if read as Shift JIS.
        {"C:\\\xE3\x81\x86\\x", "C:\\\xE3\x81\x86\\x"},
        {"C:\\\xE6\xB5\x8B\xE8\xAF\x95/\xE7\x9B\xAE\xE5\xBD\x95/",
         "C:\\\xE6\xB5\x8B\xE8\xAF\x95\\\xE7\x9B\xAE\xE5\xBD\x95"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\\\xE3\x81\x86\\..\\x",
         "C:\\WORK\\SUB\\\xE6\x97\xA5\xE6\x9C\xAC\\x"},
        {"\xE3\x81\x86\\..\\..", "C:\\WORK"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "path \"" << c.path << "\" double_byte " << c.double_byte);
        EXPECT_EQ(resolve(c.path, work_context(c.double_byte)), c.expected);
    }
}

// Which bytes lead a double-byte character: with one, "\..\" is part of the
// name; without, ".." removes the byte's name.
TEST(ResolvePath, ShiftJisLeadByteRanges) {
    struct LeadCase {
        char byte;
        bool lead;
    };
    const std::vector<LeadCase> cases = {
        {'\x80', false}, {'\x81', true}, {'\x9F', true},  {'\xA0', false}, {'\xDF', false},
        {'\xE0', true},  {'\xEF', true}, {'\xF0', false}, {'A', false},    {'\xFF', false},
    };
    for (const LeadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex
                                        << static_cast<int>(static_cast<unsigned char>(c.byte)));
        const std::string path = std::string("C:\\") + c.byte + "\\..\\x";
        EXPECT_EQ(resolve(path, work_context(true)), c.lead ? path : "C:\\x");
        EXPECT_EQ(resolve(path, work_context(false)), "C:\\x");
    }
}

TEST(ResolvePath, ResultMustFitTheLimit) {
    const PathContext context = work_context();
    const std::string longest = "C:\\" + std::string(256, 'a'); // 259 = limit - 1
    EXPECT_EQ(resolve(longest, context), longest);
    EXPECT_EQ(resolve(longest + "a", context), FAILS);
    EXPECT_EQ(resolve(longest + "\\", context), longest);
    // Only the result counts, not the typed length.
    EXPECT_EQ(resolve(longest + "a\\..", context), "C:\\");
    EXPECT_EQ(resolve("C:\\" + std::string(300, 'a') + "\\..\\b", context), "C:\\b");
    // The current directory counts too: "C:\WORK\SUB\" is 12 characters.
    EXPECT_EQ(resolve(std::string(247, 'b'), context), "C:\\WORK\\SUB\\" + std::string(247, 'b'));
    EXPECT_EQ(resolve(std::string(248, 'b'), context), FAILS);

    PathContext tight = context;
    tight.limit = 8;
    EXPECT_EQ(resolve("C:\\abcd", tight), "C:\\abcd");
    EXPECT_EQ(resolve("C:\\abcde", tight), FAILS);
    EXPECT_EQ(resolve("e:", tight), "E:\\");
    EXPECT_EQ(resolve("", tight), FAILS); // C:\WORK\SUB
}

TEST(ResolvePath, CurrentDriveOtherThanC) {
    PathContext context = work_context();
    context.current_drive = 'd';
    EXPECT_EQ(resolve("", context), "D:\\DATA");
    EXPECT_EQ(resolve("x", context), "D:\\DATA\\x");
    EXPECT_EQ(resolve("\\x", context), "D:\\x");
    EXPECT_EQ(resolve("c:x", context), "C:\\WORK\\SUB\\x");
    context.current_drive = 'F';
    EXPECT_EQ(resolve("", context), "F:\\");
    EXPECT_EQ(resolve("..", context), FAILS);
}

TEST(EnsureSeparator, AppendsOnlyWithoutASeparatingBackslash) {
    struct SeparatorCase {
        std::string path;
        bool double_byte;
        std::string expected;
    };
    const std::vector<SeparatorCase> cases = {
        {"C:\\WORK", false, "C:\\WORK\\"},
        {"C:\\WORK", true, "C:\\WORK\\"},
        {"C:\\", false, "C:\\"},
        {"C:\\", true, "C:\\"},
        {"C:\\WORK\\", false, "C:\\WORK\\"},
        {"C:\\WORK\\", true, "C:\\WORK\\"},
        // 0x95 0x5C is one character, so the backslash does not separate.
        {"C:\\\x95\\", true, "C:\\\x95\\\\"},
        {"C:\\\x95\\", false, "C:\\\x95\\"},
        {"C:\\\x88\x9F", true, "C:\\\x88\x9F\\"},
        // Here 0x9F is the second byte of 0x88 0x9F; the backslash separates.
        {"C:\\\x88\x9F\\", true, "C:\\\x88\x9F\\"},
        // UTF-8 "测试" ends in 0x95.
        {"C:\\\xE6\xB5\x8B\xE8\xAF\x95\\", false, "C:\\\xE6\xB5\x8B\xE8\xAF\x95\\"},
    };
    for (const SeparatorCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "path \"" << c.path << "\" double_byte " << c.double_byte);
        std::string path = c.path;
        ensure_separator(path, c.double_byte);
        EXPECT_EQ(path, c.expected);
    }
}

// A resolved directory, a separator as ensure_separator adds it, and a name
// must resolve to that directory's child: the two agree on what separates.
TEST(EnsureSeparator, AgreesWithTheResolver) {
    const std::vector<std::string> dirs = {
        "C:\\", "C:\\WORK", "C:\\\x95\\", "C:\\\x88\x9F", "C:\\\x81\x81\x95\\", "D:\\\xE0\\\x95\\",
    };
    for (const std::string& dir : dirs) {
        SCOPED_TRACE(testing::Message() << "dir \"" << dir << "\"");
        const PathContext context = work_context(true);
        const std::optional<std::string> resolved = resolve(dir, context);
        ASSERT_TRUE(resolved.has_value());
        std::string joined = *resolved;
        ensure_separator(joined, true);
        EXPECT_EQ(resolve(joined + "x", context), joined + "x");
        EXPECT_EQ(resolve(joined + "x\\..", context), resolved);
    }
}

struct HostPathTest : testing::Test {
    fs::path root;
    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override { remove_tree(root); }
};

TEST_F(HostPathTest, DirectoryAndPlainFile) {
    write_file(root / "f", "x");
    struct KindCase {
        std::string path;
        bool directory;
        bool plain_file;
    };
    const std::string lower_root = "c" + dos_path(root).substr(1);
    const std::vector<KindCase> cases = {
        {"Q:\\", true, false},
        {"q:\\", true, false},
        {"C:\\", true, false},
        {"Q:\\x", false, false},
        {dos_path(root), true, false},
        {lower_root, true, false},
        {dos_path(root / "f"), false, true},
        {lower_root + "\\f", false, true},
        {dos_path(root / "missing"), false, false},
        {dos_path(root / "f") + "\\x", false, false},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_directory(c.path), c.directory);
        EXPECT_EQ(is_plain_file(c.path), c.plain_file);
    }
}

TEST_F(HostPathTest, AbsoluteHostPaths) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX paths, which have no drive letter";
#endif
    const std::string host = root.string();
    const std::string dos_root = dos_path(root);
    std::string result;
    ASSERT_TRUE(resolve_full_path(result, host + "/sub/f"));
    EXPECT_EQ(result, dos_root + "\\sub\\f");
    ASSERT_TRUE(resolve_full_path(result, host + "/a/../b/"));
    EXPECT_EQ(result, dos_root + "\\b");
    ASSERT_TRUE(resolve_full_path(result, "c:" + host + "/x"));
    EXPECT_EQ(result, "c" + dos_root.substr(1) + "\\x");
    ASSERT_TRUE(resolve_full_path(result, "/"));
    EXPECT_EQ(result, "C:\\");
    EXPECT_FALSE(resolve_full_path(result, "/.."));
}

// Restores the working directory however the test ends.
struct WorkingDirectory {
    fs::path saved = fs::current_path();
    explicit WorkingDirectory(const fs::path& dir) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(saved); }
};

TEST_F(HostPathTest, RelativeToTheWorkingDirectory) {
    fs::create_directories(root / "sub");
    WorkingDirectory in(root / "sub");
    const fs::path cwd = fs::current_path(); // root may lie behind a link
    std::string result;
    ASSERT_TRUE(resolve_full_path(result, ""));
    EXPECT_EQ(result, dos_path(cwd));
    ASSERT_TRUE(resolve_full_path(result, "x/y"));
    EXPECT_EQ(result, dos_path(cwd / "x" / "y"));
    ASSERT_TRUE(resolve_full_path(result, "..\\z"));
    EXPECT_EQ(result, dos_path(cwd.parent_path() / "z"));
    ASSERT_TRUE(resolve_full_path(result, "c:x"));
    EXPECT_EQ(result, dos_path(cwd / "x"));
    ASSERT_TRUE(resolve_full_path(result, "\\x"));
    EXPECT_EQ(result, "C:\\x");
}

// Names of the working directory in UTF-8, ending in bytes a Shift JIS reading
// would pair with the following separator.
TEST_F(HostPathTest, Utf8WorkingDirectory) {
    const fs::path deep = root / utf8_path("\xE6\xB5\x8B\xE8\xAF\x95") / utf8_path("\xE3\x81\x86");
    fs::create_directories(deep);
    WorkingDirectory in(deep);
    const fs::path cwd = fs::current_path();
    std::string result;
    ASSERT_TRUE(resolve_full_path(result, "x"));
    EXPECT_EQ(result, dos_path(cwd / "x"));
    ASSERT_TRUE(resolve_full_path(result, "..\\y"));
    EXPECT_EQ(result, dos_path(cwd.parent_path() / "y"));
    EXPECT_TRUE(is_directory(dos_path(cwd)));
}

} // namespace
