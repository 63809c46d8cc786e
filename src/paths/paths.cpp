#include "paths/paths.h"

#include <algorithm>
#include <vector>

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits text into its names and applies "." and ".." to the stack. A
// double-byte character is taken whole, so its second byte never separates.
bool push_components(std::vector<std::string_view>& stack, std::string_view text,
                     bool double_byte) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i; // an empty component counts as one separator
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && !is_separator(text[i])) {
            i += char_length(text, i, double_byte);
        }
        std::string_view name = text.substr(start, i - start);
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (stack.empty()) {
                return false;
            }
            stack.pop_back();
            continue;
        }
        stack.push_back(name);
    }
    return true;
}

// The current directory of a drive, without its "X:" prefix; a drive the
// context does not know sits at its root.
std::string_view drive_dir(const PathContext& context, char drive) {
    for (const std::string& dir : context.drive_dirs) {
        if (dir.size() >= 3 && ascii_upper(dir[0]) == drive) {
            return std::string_view(dir).substr(2);
        }
    }
    return "\\";
}

} // namespace

bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

int ascii_folded_order(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char x = static_cast<unsigned char>(ascii_upper(a[k]));
        unsigned char y = static_cast<unsigned char>(ascii_upper(b[k]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return (a.size() > b.size()) - (a.size() < b.size());
}

bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEF);
}

bool resolve_path(std::string& result, std::string_view path, const PathContext& context,
                  PathFailure* failure) {
    PathFailure why = PATH_ABOVE_ROOT;
    if (failure == nullptr) {
        failure = &why;
    }
    char drive = ascii_upper(context.current_drive);
    std::string_view rest = path;
    bool absolute = false;
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        rest = path.substr(2);
        if (!rest.empty() && is_separator(rest[0])) {
            drive = path[0]; // kept as typed
            absolute = true;
        } else {
            drive = ascii_upper(path[0]);
        }
    } else if (!path.empty() && is_separator(path[0])) {
        absolute = true;
    }

    if (!absolute && context.lost_dirs.find(ascii_upper(drive)) != std::string::npos) {
        *failure = PATH_NO_CURRENT_DIR;
        return false;
    }
    std::vector<std::string_view> stack;
    if (!absolute &&
        !push_components(stack, drive_dir(context, ascii_upper(drive)), context.double_byte)) {
        *failure = PATH_ABOVE_ROOT;
        return false;
    }
    if (!push_components(stack, rest, context.double_byte)) {
        *failure = PATH_ABOVE_ROOT;
        return false;
    }

    std::string out;
    out += drive;
    out += ':';
    if (stack.empty()) {
        out += '\\';
    }
    for (std::string_view name : stack) {
        out += '\\';
        out += name;
    }
    if (out.size() + 1 > context.limit) {
        *failure = PATH_TOO_LONG;
        return false;
    }
    result = std::move(out);
    return true;
}

void ensure_separator(std::string& path, bool double_byte) {
    std::size_t n = path.size();
    if (n == 0 || path[n - 1] != '\\') {
        path += '\\';
        return;
    }
    if (!double_byte) {
        return;
    }
    // The byte before the last one may itself be a second byte that only looks
    // like a lead byte: walk the characters from the start to tell.
    std::size_t i = 0;
    while (i + 1 < n) {
        i += char_length(path, i, true);
    }
    if (i == n) {
        path += '\\'; // the last backslash was the second byte of a character
    }
}

std::string join_path(std::string_view dir, std::string_view name, bool double_byte) {
    std::string full;
    full.reserve(dir.size() + name.size() + 1);
    full = dir;
    ensure_separator(full, double_byte);
    full += name;
    return full;
}

bool is_drive_root(std::string_view path) {
    return path.size() == 3 && is_ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}
