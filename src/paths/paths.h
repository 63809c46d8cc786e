// Canonical DOS paths: resolution and joining, by the DOS rules alone. Nothing
// here asks the host: what the host knows comes in a PathContext.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t PATH_BUF = 260; // DOS and Windows limit, terminator included

// What path resolution needs to know about the host: the current drive, the
// current directory of each drive that has one, the longest canonical path,
// and whether names may hold double-byte (Shift JIS) characters.
struct PathContext {
    char current_drive = 'C';
    std::vector<std::string> drive_dirs; // canonical, e.g. "C:\WORK"; others sit at their root
    // Drives whose current directory the host cannot give (it was removed, or
    // has no DOS form): only absolute paths on them resolve.
    std::string lost_dirs;
    std::size_t limit = PATH_BUF; // buffer size, terminator included
    bool double_byte = false;
};

// The one case fold of the tool: ASCII letters only, as DOS folds names.
inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool same_ascii_nocase(std::string_view a, std::string_view b);
// Order of two names with ASCII letters folded to upper case, byte by byte
// otherwise: -1, 0 or +1.
int ascii_folded_order(std::string_view a, std::string_view b);

// A Shift JIS lead byte: the byte after it belongs to the same character, even
// when it is 0x5C.
bool is_shift_jis_lead(unsigned char byte);

// A separator of names in a path: "\" or "/".
inline bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The length of the character at text[at]: two for a Shift JIS pair (with
// double_byte), else one.
inline std::size_t char_length(std::string_view text, std::size_t at, bool double_byte) {
    if (double_byte && at + 1 < text.size() &&
        is_shift_jis_lead(static_cast<unsigned char>(text[at]))) {
        return 2;
    }
    return 1;
}

// Why a path has no canonical form.
enum PathFailure {
    PATH_ABOVE_ROOT,     // a ".." above the root
    PATH_TOO_LONG,       // longer than context.limit - 1
    PATH_NO_CURRENT_DIR, // relative, on a drive whose current directory is lost
};

// Writes the canonical absolute form of path: drive letter, colon, backslash
// and backslash-separated names, no trailing backslash except on a drive root.
// Fails for a ".." above the root or a result longer than context.limit - 1;
// failure, when given, says which.
bool resolve_path(std::string& result, std::string_view path, const PathContext& context,
                  PathFailure* failure = nullptr);

// Appends "\" unless the path already ends in a separating backslash.
void ensure_separator(std::string& path, bool double_byte);

std::string join_path(std::string_view dir, std::string_view name, bool double_byte);

// A drive root ("C:\") is a directory without asking the host.
bool is_drive_root(std::string_view path);
