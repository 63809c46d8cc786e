// Canonical DOS paths: resolution, joining and the directory and file tests.
#pragma once

#include <string>
#include <string_view>

#include "fs/host.h"

constexpr std::size_t PATH_BUF = 260; // DOS and Windows limit, terminator included

// A Shift JIS lead byte: the byte after it belongs to the same character, even
// when it is 0x5C.
bool is_shift_jis_lead(unsigned char byte);

// Writes the canonical absolute form of path: drive letter, colon, backslash
// and backslash-separated names, no trailing backslash except on a drive root.
// Fails for a ".." above the root or a result longer than context.limit - 1.
bool resolve_path(std::string& result, std::string_view path, const PathContext& context);

// resolve_path against the host's current drive and directories.
bool resolve_full_path(std::string& result, std::string_view path);

// Appends "\" unless the path already ends in a separating backslash.
void ensure_separator(std::string& path, bool double_byte);

std::string join_path(std::string_view dir, std::string_view name);

// A drive root ("C:\") is a directory without asking the host.
bool is_drive_root(std::string_view path);
bool is_directory(const std::string& path);
// The same, keeping the host's status of the path for the caller.
bool is_directory(const std::string& path, FileStatus& status);
bool is_plain_file(const std::string& path);
