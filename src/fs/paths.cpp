#include "fs/paths.h"

#include <vector>

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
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
            if (double_byte && is_shift_jis_lead(static_cast<unsigned char>(text[i])) &&
                i + 1 < text.size()) {
                ++i;
            }
            ++i;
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
        if (dir.size() >= 3 && upper_ascii(dir[0]) == drive) {
            return std::string_view(dir).substr(2);
        }
    }
    return "\\";
}

} // namespace

bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEF);
}

bool resolve_path(std::string& result, std::string_view path, const PathContext& context) {
    char drive = upper_ascii(context.current_drive);
    std::string_view rest = path;
    bool absolute = false;
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        rest = path.substr(2);
        if (!rest.empty() && is_separator(rest[0])) {
            drive = path[0]; // kept as typed
            absolute = true;
        } else {
            drive = upper_ascii(path[0]);
        }
    } else if (!path.empty() && is_separator(path[0])) {
        absolute = true;
    }

    if (!absolute && context.lost_dirs.find(upper_ascii(drive)) != std::string::npos) {
        return false;
    }
    std::vector<std::string_view> stack;
    if (!absolute &&
        !push_components(stack, drive_dir(context, upper_ascii(drive)), context.double_byte)) {
        return false;
    }
    if (!push_components(stack, rest, context.double_byte)) {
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
        return false;
    }
    result = std::move(out);
    return true;
}

bool resolve_full_path(std::string& result, std::string_view path) {
    PathContext context;
    if (!host_path_context(context)) {
        return false;
    }
    return resolve_path(result, path, context);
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
        i += is_shift_jis_lead(static_cast<unsigned char>(path[i])) ? 2 : 1;
    }
    if (i == n) {
        path += '\\'; // the last backslash was the second byte of a character
    }
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string full;
    full.reserve(dir.size() + name.size() + 1);
    full = dir;
    ensure_separator(full, host_double_byte());
    full += name;
    return full;
}

bool is_drive_root(std::string_view path) {
    return path.size() == 3 && is_ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

bool is_directory(const std::string& path) {
    FileStatus status;
    return is_directory(path, status);
}

bool is_directory(const std::string& path, FileStatus& status) {
    bool answered = query_status(path, status);
    return is_drive_root(path) || (answered && status.is_directory);
}

bool is_plain_file(const std::string& path) {
    if (is_drive_root(path)) {
        return false;
    }
    FileStatus status;
    return query_status(path, status) && !status.is_directory;
}
