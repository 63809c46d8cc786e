// Windows host: the system's own drives, each with its current directory.
// Names are UTF-8 inside the tool and UTF-16 at the system's wide-character
// file API, so every name on the disk round-trips whatever the code page.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "fs/console.h"
#include "fs/dir_listing.h"
#include "fs/host.h"

namespace {

// ---- Text: UTF-8 inside, UTF-16 at the system.

// False when text is not valid UTF-8.
bool wide_from_utf8(std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) {
        return true;
    }
    const int length = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n);
    return true;
}

// False for a lone surrogate, which a name may hold and UTF-8 cannot carry;
// without strict, such a unit becomes U+FFFD instead.
bool utf8_from_wide(std::wstring_view wide, std::string& text, bool strict = true) {
    text.clear();
    if (wide.empty()) {
        return true;
    }
    const int length = static_cast<int>(wide.size());
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return false;
    }
    text.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, text.data(), n, nullptr, nullptr);
    return true;
}

// The C library's words for the reasons that POSIX hosts give too, so that
// a notice reads the same on both; the system's own text for the rest.
std::string error_text(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    case ERROR_DIRECTORY:
        return std::strerror(ENOTDIR);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::strerror(ENOMEM);
    default:
        break;
    }
    wchar_t* message = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (n > 0) {
        utf8_from_wide(std::wstring_view(message, n), text, false);
    }
    LocalFree(message);
    // The system's text ends in a full stop and CR LF.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(error) : text;
}

const char* NO_SUCH_PATH = "No such file or directory";

// ---- Paths: canonical DOS form to the system's wide form.

bool is_drive_path(std::string_view path) {
    return path.size() >= 3 &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '\\';
}

bool drive_exists(char letter) {
    const unsigned index = static_cast<unsigned>((letter | 0x20) - 'a');
    return index < 26 && (GetLogicalDrives() & (DWORD{1} << index)) != 0;
}

// "C:\a\b" as the system takes it. A path that, with the extra characters
// the caller appends, would reach MAX_PATH goes in the "\\?\" form, which
// has no such limit; canonical paths hold no "." or "..", which that form
// does not apply.
bool win32_path(std::string_view path, std::wstring& wide, std::size_t extra = 0) {
    if (!is_drive_path(path) || !wide_from_utf8(path, wide)) {
        return false;
    }
    if (wide.size() + extra >= MAX_PATH) {
        wide.insert(0, L"\\\\?\\");
    }
    return true;
}

// The system's form of a directory ("C:\WORK\", "\\?\C:\WORK") as the tool
// shows it: "C:\WORK". False for a form without a drive, such as a share.
bool dos_dir(std::wstring_view wide, std::string& dir) {
    if (wide.substr(0, 4) == L"\\\\?\\") {
        wide.remove_prefix(4);
    }
    if (!utf8_from_wide(wide, dir) || !is_drive_path(dir)) {
        return false;
    }
    while (dir.size() > 3 && dir.back() == '\\') {
        dir.pop_back();
    }
    return true;
}

// ---- Status.

// Opens a path for its status only, directories included; links and
// junctions are followed to what they lead to.
HANDLE open_for_status(const std::wstring& wide) {
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool file_information(const std::wstring& wide, BY_HANDLE_FILE_INFORMATION& info, DWORD& error) {
    HANDLE handle = open_for_status(wide);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    bool answered = GetFileInformationByHandle(handle, &info) != 0;
    error = answered ? 0 : GetLastError();
    CloseHandle(handle);
    return answered;
}

// The attribute byte: Windows' file attributes keep the DOS values in their
// low byte, FILE_ATTRIBUTE_DIRECTORY among them.
std::uint8_t attribute_byte(DWORD attributes) {
    static_assert(FILE_ATTRIBUTE_DIRECTORY == ATTR_DIR);
    return static_cast<std::uint8_t>(attributes & 0xFF);
}

std::int64_t file_size(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

void fill_status(const BY_HANDLE_FILE_INFORMATION& info, FileStatus& status) {
    status.known = true;
    status.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.id.device = info.dwVolumeSerialNumber;
    status.id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// ---- The directory search, for the search record's handle.

struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // data holds an entry not yet handed out
};

std::string entry_path(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '\\') {
        path += '\\';
    }
    path += name;
    return path;
}

} // namespace

bool host_double_byte() {
    return false; // names are UTF-8, none of whose bytes leads a Shift JIS character
}

bool host_path_context(PathContext& context) {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    n = GetCurrentDirectoryW(n, cwd.data());
    cwd.resize(n);
    std::string current;
    if (n == 0 || !dos_dir(cwd, current)) {
        return false; // a share has no drive letter for the DOS form
    }
    context.current_drive = static_cast<char>(current[0] & ~0x20);
    context.drive_dirs.assign(1, current);
    // Every other drive keeps its own current directory, which the system
    // gives as the full path of the bare drive ("D:").
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if ((drives & (DWORD{1} << (letter - 'A'))) == 0 || letter == context.current_drive) {
            continue;
        }
        const wchar_t bare[] = {static_cast<wchar_t>(letter), L':', L'\0'};
        wchar_t full[MAX_PATH];
        DWORD length = GetFullPathNameW(bare, MAX_PATH, full, nullptr);
        std::string dir;
        if (length > 0 && length < MAX_PATH && dos_dir(std::wstring_view(full, length), dir)) {
            context.drive_dirs.push_back(dir);
        }
    }
    // The "\\?\" form takes 32767 UTF-16 units, and no name is shorter in
    // UTF-8 than in UTF-16.
    context.limit = 32767 - 4;
    context.double_byte = false;
    return true;
}

bool query_status(const std::string& path, FileStatus& status, std::string* reason) {
    std::wstring wide;
    if (!win32_path(path, wide)) {
        if (reason != nullptr) {
            *reason = NO_SUCH_PATH;
        }
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!file_information(wide, info, error)) {
        if (reason != nullptr) {
            *reason = error_text(error);
        }
        return false;
    }
    fill_status(info, status);
    return true;
}

bool find_first(const std::string& dir, SearchRecord& record, std::string& reason) {
    find_close(record);
    record.dir = dir;
    reason.clear();
    std::wstring pattern;
    if (!is_drive_path(dir) || !drive_exists(dir[0]) || !win32_path(dir, pattern, 2)) {
        return false; // a drive the host does not have lists as empty
    }
    pattern += pattern.back() == L'\\' ? L"*" : L"\\*";
    Search* search = new Search;
    search->handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &search->data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search->handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        delete search;
        if (error != ERROR_FILE_NOT_FOUND) { // that is an empty drive root
            reason = error_text(error);
        }
        return false;
    }
    search->pending = true;
    record.handle = search;
    return find_next(record, reason);
}

bool find_next(SearchRecord& record, std::string& reason) {
    reason.clear();
    Search* search = static_cast<Search*>(record.handle);
    if (search == nullptr) {
        return false;
    }
    for (;;) {
        if (!search->pending && FindNextFileW(search->handle, &search->data) == 0) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES) {
                reason = error_text(error);
            }
            return false;
        }
        search->pending = false;
        const WIN32_FIND_DATAW& found = search->data;
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        std::string name;
        if (!utf8_from_wide(found.cFileName, name)) {
            utf8_from_wide(found.cFileName, name, false);
            write_notice(entry_path(record.dir, name), "name is not valid Unicode");
            continue;
        }
        record.name = std::move(name);
        record.problem.clear();
        DWORD attributes = found.dwFileAttributes;
        record.size = file_size(found.nFileSizeHigh, found.nFileSizeLow);
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link or junction: the search describes the link, the tool
            // goes by what it leads to.
            std::wstring wide;
            BY_HANDLE_FILE_INFORMATION info;
            DWORD error = ERROR_PATH_NOT_FOUND;
            if (win32_path(entry_path(record.dir, record.name), wide) &&
                file_information(wide, info, error)) {
                attributes = info.dwFileAttributes;
                record.size = file_size(info.nFileSizeHigh, info.nFileSizeLow);
            } else {
                attributes = 0;
                record.size = 0;
                record.problem = error_text(error);
            }
        }
        record.attrib = attribute_byte(attributes);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            record.size = 0;
        }
        return true;
    }
}

void find_close(SearchRecord& record) {
    Search* search = static_cast<Search*>(record.handle);
    if (search != nullptr) {
        FindClose(search->handle);
        delete search;
        record.handle = nullptr;
    }
}

bool open_file(const std::string& path, FileHandle& file, std::string& reason) {
    std::wstring wide;
    if (!win32_path(path, wide)) {
        reason = NO_SUCH_PATH;
        return false;
    }
    // Shared with writers and deleters, so that only a file another process
    // holds without sharing (a lock) fails to open.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (error == ERROR_ACCESS_DENIED &&
            GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) != 0 &&
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            reason = std::strerror(EISDIR); // a directory opens only for its status
        } else {
            reason = error_text(error);
        }
        return false;
    }
    // A device name (NUL, CON) in any directory opens the device.
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) {
        reason = "not a regular file";
        CloseHandle(handle);
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.size = static_cast<std::int64_t>(size.QuadPart);
    file.position = 0;
    return true;
}

std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason) {
    HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
    std::size_t got = 0;
    while (got < buffer.size()) {
        // A file is read up to the size it had when it was opened, which saves
        // the read that would only report the end.
        if (got > 0 && file.position + static_cast<std::int64_t>(got) >= file.size) {
            break;
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - got, 1u << 30));
        DWORD n = 0;
        if (ReadFile(handle, buffer.data() + got, want, &n, nullptr) == 0) {
            reason = error_text(GetLastError());
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    file.position += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
}

void close_file(FileHandle& file) {
    if (file.handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(file.handle));
        file.handle = -1;
    }
}
