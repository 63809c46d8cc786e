/*
 * Sorts exclusion patterns into wildcards for a bare name and lists of wildcards for a path, then
 * tests directory entries against both. add_exclusion splits by characters, so double_byte must be
 * set before patterns are added. relative_to_top yields the directory path that is_excluded takes;
 * names_match pairs its names with a path pattern one by one, and wildcard_match decides each
 * pair.
 */
#include "paths/exclusions.h"

#include "paths/paths.h"

namespace {

// The characters at pattern[p] and name[n], of lengths pl and nl, are one.
bool same_char(std::string_view pattern, std::size_t p, std::size_t pl, std::string_view name,
               std::size_t n, std::size_t nl, bool ignore_case) {
    if (pl != nl) {
        return false;
    }
    // Only single bytes are folded. The second byte of a Shift JIS character can have the value of
    // an ASCII letter, and folding it would make different characters equal.
    if (pl == 1 && ignore_case) {
        return ascii_upper(pattern[p]) == ascii_upper(name[n]);
    }
    return pattern.substr(p, pl) == name.substr(n, nl);
}

// "*" and "?" by characters; after a "*" that met a mismatch, the match starts
// again one character further into the name.
bool plain_match(std::string_view pattern, std::string_view name, bool ignore_case,
                 bool double_byte) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos; // just after the last "*"
    std::size_t star_name = 0;                 // where that "*" stopped in the name
    while (n < name.size()) {
        const std::size_t nl = char_length(name, n, double_byte);
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_name = n;
            continue;
        }
        if (p < pattern.size()) {
            const std::size_t pl = char_length(pattern, p, double_byte);
            if ((pl == 1 && pattern[p] == '?') ||
                same_char(pattern, p, pl, name, n, nl, ignore_case)) {
                p += pl;
                n += nl;
                continue;
            }
        }
        if (star == std::string_view::npos) {
            return false;
        }
        // Only the last "*" needs retrying. With "*ab" on "aab", the first "a" matches but "b"
        // meets "a"; the "*" then takes one character, and "ab" matches the rest. Stepping by
        // whole characters keeps the retry off the second byte of a pair.
        p = star;
        star_name += char_length(name, star_name, double_byte);
        n = star_name;
    }
    // Once the name is used up, only "*" can match the nothing that is left, so "ab*" takes "ab".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool names_match(const std::vector<std::string>& path, std::string_view relative,
                 std::string_view name, const Exclusions& exclusions) {
    std::size_t k = 0;
    std::size_t at = 0;
    while (at < relative.size()) {
        std::size_t end = at;
        while (end < relative.size() && relative[end] != '\\') {
            end += char_length(relative, end, exclusions.double_byte);
        }
        // The last wildcard is kept for the entry's own name, so a directory as deep as the
        // pattern is long cannot match. {"build", "out"} takes "out" in "build", but not in
        // "src\build": matching starts at the top, and a "*" does not cross a separator.
        if (k + 1 >= path.size() ||
            !wildcard_match(path[k], relative.substr(at, end - at), exclusions.ignore_case,
                            exclusions.double_byte)) {
            return false;
        }
        ++k;
        at = end + 1;
    }
    return k + 1 == path.size() &&
           wildcard_match(path[k], name, exclusions.ignore_case, exclusions.double_byte);
}

} // namespace

bool add_exclusion(Exclusions& exclusions, std::string_view pattern) {
    std::vector<std::string> names;
    bool path = false;
    std::size_t at = 0;
    while (at < pattern.size()) {
        if (is_separator(pattern[at])) {
            // A separator anywhere makes it a path pattern, so "\out" matches only directly under
            // the top, while "out" matches in every directory. Repeated separators add no empty
            // names.
            path = true;
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < pattern.size() && !is_separator(pattern[end])) {
            end += char_length(pattern, end, exclusions.double_byte);
        }
        names.emplace_back(pattern.substr(at, end - at));
        at = end;
    }
    if (names.empty()) {
        return false;
    }
    if (path) {
        exclusions.paths.push_back(std::move(names));
    } else {
        exclusions.names.push_back(std::move(names[0]));
    }
    return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case,
                    bool double_byte) {
    if (plain_match(pattern, name, ignore_case, double_byte)) {
        return true;
    }
    // "FOO.*" is tried again as "FOO" on a name without a dot. The byte search for the dot is
    // sound in Shift JIS too, where second bytes start at 0x40, above the dot's 0x2E.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           plain_match(pattern.substr(0, pattern.size() - 2), name, ignore_case, double_byte);
}

bool is_excluded(const Exclusions& exclusions, std::string_view relative, std::string_view name) {
    for (const std::string& pattern : exclusions.names) {
        if (wildcard_match(pattern, name, exclusions.ignore_case, exclusions.double_byte)) {
            return true;
        }
    }
    for (const std::vector<std::string>& path : exclusions.paths) {
        if (names_match(path, relative, name, exclusions)) {
            return true;
        }
    }
    return false;
}

// Compares lengths only, so path must be the chosen top or lie below it. Under "C:\WORK",
// "C:\WORK\SRC" leaves "\SRC" and loses the backslash; a root top "C:\" already includes it. The
// result points into the caller's path and lasts no longer than that text.
std::string_view relative_to_top(const Exclusions& exclusions, bool second, std::string_view path) {
    const std::string& top = second ? exclusions.top2 : exclusions.top1;
    if (path.size() <= top.size()) {
        return {};
    }
    std::string_view rest = path.substr(top.size());
    if (rest.front() == '\\' && !is_drive_root(top)) {
        rest.remove_prefix(1);
    }
    return rest;
}
