// The entries a run leaves out (/x:PATTERN): a wildcard on an entry's name,
// or, where the pattern holds a separator, on its path from the top.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Exclusions {
    std::vector<std::string> names; // wildcards matched against a name alone
    // Paths from the top, one wildcard for each name ("build\out" is
    // {"build", "out"}).
    std::vector<std::vector<std::string>> paths;
    bool ignore_case = false; // ASCII letters folded (DOS and Windows)
    bool double_byte = false; // a Shift JIS character is one character
    // The canonical top directories the paths start from: the first tree's
    // (and a listing's), and the second's.
    std::string top1, top2;
};

// Where a listing is made: under the run's exclusions (none when null), in
// the first tree or the second.
struct ExclusionScope {
    const Exclusions* exclusions = nullptr;
    bool second = false;
};

// Adds a pattern as /x: gives it; false for one that can match nothing (empty,
// or only separators).
bool add_exclusion(Exclusions& exclusions, std::string_view pattern);

// DOS wildcards: "*" stands for any run of characters, "?" for exactly one;
// a pattern ending in ".*" also matches a name without a dot ("*.*" is
// every name, "FOO.*" takes FOO too).
bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case,
                    bool double_byte);

// The path of a directory from its top: "" for the top, then names separated
// by "\".
std::string_view relative_to_top(const Exclusions& exclusions, bool second, std::string_view path);

// Whether the entry name of the directory at relative (its path from the
// top, names separated by "\", empty for the top itself) is left out.
bool is_excluded(const Exclusions& exclusions, std::string_view relative, std::string_view name);
