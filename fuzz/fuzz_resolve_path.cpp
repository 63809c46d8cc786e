// Path resolution on any bytes: a result is canonical, fits the limit, keeps or
// takes the drive letter the rules give, and resolves to itself.
//
// Besides, the result must be the one a plain resolution written from the rules
// gives: the path cut into characters, then into names, applied to the names of
// the drive's current directory.
//
// Input: [flags] [limit] [drive] [n] [n bytes: current directory] [path ...]
//   flags bit 0: double-byte names; bit 1: the context has a current directory;
//   bit 2: that directory belongs to the next drive letter, not the current one;
//   bit 3: the current drive letter is given in lower case; bit 4: so is the
//   directory's; bit 5: the host has lost that directory instead, so its drive
//   takes only absolute paths. limit: 0-127 as given, 255 the host's 4096,
//   anything else PATH_BUF.
//
// A host hands over its current directories in canonical form, never as raw
// bytes: the fuzzed directory bytes are resolved from the drive's root first,
// which yields exactly what resolve_path itself can produce (and is checked
// like any other result). A directory the resolver refuses leaves the drive at
// its root, as a drive without a current directory does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths/paths.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t DIR_LIMIT = 1 << 16; // a current directory may pass the result limit

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Why s is not canonical, or nullptr. With double-byte names a character is
// taken whole, so its second byte (even '\' or '/') belongs to the name.
const char* canonical_problem(std::string_view s, bool double_byte) {
    if (s.size() < 3 || !is_letter(s[0]) || s[1] != ':' || s[2] != '\\') {
        return "no drive letter, colon and backslash in front";
    }
    if (s.size() == 3) {
        return nullptr;
    }
    std::size_t start = 3;
    std::size_t i = 3;
    while (i <= s.size()) {
        if (i == s.size() || s[i] == '\\') {
            std::string_view name = s.substr(start, i - start);
            if (name.empty()) {
                return i == s.size() ? "a trailing backslash" : "an empty name";
            }
            if (name == "." || name == "..") {
                return "a \".\" or \"..\" name";
            }
            start = ++i;
            continue;
        }
        if (s[i] == '/') {
            return "a '/' that is no second byte";
        }
        bool pair =
            double_byte && reference_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
        i += pair ? 2 : 1;
    }
    return nullptr;
}

// A drive letter, colon and separator keep the letter as typed; a result
// completed from a drive (given or current) has the letter in upper case.
char expected_letter(std::string_view path, const PathContext& context) {
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
        return path.size() > 2 && is_separator(path[2]) ? path[0] : upper(path[0]);
    }
    return upper(context.current_drive);
}

void check_result(std::string_view path, const std::string& result, const PathContext& context) {
    Shown shown = {{"path", path}, {"result", result}};
    if (const char* problem = canonical_problem(result, context.double_byte)) {
        fail(problem, shown);
    }
    if (result.size() + 1 > context.limit) {
        fail("the result does not fit the limit", shown);
    }
    if (result[0] != expected_letter(path, context)) {
        fail("the wrong drive letter", shown);
    }
    std::string again;
    if (!resolve_path(again, result, context)) {
        fail("a result does not resolve again", shown);
    }
    if (again != result) {
        fail("a result resolves to something else",
             {{"path", path}, {"result", result}, {"again", again}});
    }
}

// Names made of whole characters: a double-byte character is two bytes, unless
// its lead byte ends the text, and only a single-byte '\\' or '/' separates.
// "." is dropped and ".." removes the name before it; false above the root.
bool apply_names(std::vector<std::string>& names, std::string_view text, bool double_byte) {
    std::vector<std::string_view> characters;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = double_byte && reference_lead(static_cast<unsigned char>(text[i])) &&
                                i + 1 < text.size()
                            ? 2
                            : 1;
        characters.push_back(text.substr(i, n));
        i += n;
    }
    std::string name;
    for (std::size_t k = 0; k <= characters.size(); ++k) {
        if (k < characters.size() && !(characters[k] == "\\" || characters[k] == "/")) {
            name += characters[k];
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return false;
            }
            names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        name.clear();
    }
    return true;
}

std::optional<std::string> reference_resolve(std::string_view path, const PathContext& context) {
    char drive = upper(context.current_drive);
    std::string_view rest = path;
    bool absolute = !path.empty() && is_separator(path[0]);
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
        rest = path.substr(2);
        absolute = !rest.empty() && is_separator(rest[0]);
        drive = absolute ? path[0] : upper(path[0]);
    }
    if (!absolute && context.lost_dirs.find(upper(drive)) != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (!absolute) {
        for (const std::string& dir : context.drive_dirs) {
            if (dir.size() >= 3 && upper(dir[0]) == upper(drive)) {
                if (!apply_names(names, std::string_view(dir).substr(2), context.double_byte)) {
                    return std::nullopt;
                }
                break;
            }
        }
    }
    if (!apply_names(names, rest, context.double_byte)) {
        return std::nullopt;
    }
    std::string out = std::string(1, drive) + ":";
    for (const std::string& name : names) {
        out += "\\" + name;
    }
    if (names.empty()) {
        out += "\\";
    }
    if (out.size() + 1 > context.limit) {
        return std::nullopt;
    }
    return out;
}

// Checks the outcome of resolving path against the reference; on success also
// the result's own properties.
bool resolve_checked(std::string& result, std::string_view path, const PathContext& context) {
    const bool ok = resolve_path(result, path, context);
    const std::optional<std::string> expected = reference_resolve(path, context);
    if (ok != expected.has_value()) {
        fail(ok ? "resolved where the rules fail" : "failed where the rules resolve",
             {{"path", path},
              {"result", ok ? std::string_view(result) : ""},
              {"expected", expected ? std::string_view(*expected) : ""}});
    }
    if (ok && result != *expected) {
        fail("resolved otherwise than the rules",
             {{"path", path}, {"result", result}, {"expected", *expected}});
    }
    if (ok) {
        check_result(path, result, context);
    }
    return ok;
}

std::size_t limit_from(unsigned char byte) {
    if (byte < 128) {
        return byte;
    }
    return byte == 255 ? 4096 : PATH_BUF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const unsigned flags = data[0];
    const char letter = static_cast<char>('A' + data[2] % 26);
    PathContext context;
    context.double_byte = (flags & 1) != 0;
    context.limit = limit_from(data[1]);
    context.current_drive = (flags & 8) ? lower(letter) : letter;

    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t dir_size = std::min<std::size_t>(data[3], size - 4);
    const std::string_view dir_bytes(bytes + 4, dir_size);
    const std::string_view path(bytes + 4 + dir_size, size - 4 - dir_size);

    if (flags & 2) {
        char dir_letter = (flags & 4) ? static_cast<char>('A' + (data[2] + 1) % 26) : letter;
        if (flags & 16) {
            dir_letter = lower(dir_letter);
        }
        PathContext at_root;
        at_root.current_drive = dir_letter;
        at_root.limit = DIR_LIMIT;
        at_root.double_byte = context.double_byte;
        const std::string typed = std::string(1, dir_letter) + ":\\" + std::string(dir_bytes);
        std::string dir;
        if (flags & 32) {
            context.lost_dirs = std::string(1, upper(dir_letter));
        } else if (resolve_checked(dir, typed, at_root)) {
            context.drive_dirs.push_back(dir);
        }
    }

    std::string result;
    resolve_checked(result, path, context);
    return 0;
}
