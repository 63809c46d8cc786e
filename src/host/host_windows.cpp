// Windows host: the system's own drives, each with its current directory.
// Names are UTF-8 inside the tool and UTF-16 at the system, so every name on
// the disk round-trips whatever the code page. A path the tool gives whole
// goes through the Win32 file API; an entry of an open directory is opened
// relative to that directory's handle through ntdll's NtCreateFile, the
// Windows counterpart of openat, at any depth and with its name exactly as
// the directory listed it.
#include <windows.h>
#include <winternl.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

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

// ---- Reasons.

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
    case ERROR_TOO_MANY_OPEN_FILES:
        return std::strerror(EMFILE);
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

void set_error(HostError& error, DWORD number) {
    // The process's handle table is full, or the system's pool for handles.
    const bool short_of_handles =
        number == ERROR_TOO_MANY_OPEN_FILES || number == ERROR_NO_SYSTEM_RESOURCES;
    error.kind = short_of_handles ? HOST_SHORT_OF_HANDLES : HOST_FAILED;
    error.reason = error_text(number);
}

void set_failure(HostError& error, std::string reason) {
    error.kind = HOST_FAILED;
    error.reason = std::move(reason);
}

constexpr NTSTATUS STATUS_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);

std::string status_text(NTSTATUS status) {
    if (status == STATUS_IS_A_DIRECTORY) {
        return std::strerror(EISDIR);
    }
    return error_text(RtlNtStatusToDosError(status));
}

// STATUS_TOO_MANY_OPENED_FILES and STATUS_INSUFFICIENT_RESOURCES map onto
// the two errors that set_error counts as a shortage of handles.
void set_status_error(HostError& error, NTSTATUS status) {
    if (status == STATUS_IS_A_DIRECTORY) {
        set_failure(error, std::strerror(EISDIR));
        return;
    }
    set_error(error, RtlNtStatusToDosError(status));
}

// ---- Paths: canonical DOS form to the system's wide form.

bool is_drive_letter(char c) {
    return ascii_upper(c) >= 'A' && ascii_upper(c) <= 'Z';
}

bool is_drive_path(std::string_view path) {
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

bool drive_exists(char letter) {
    const unsigned index = static_cast<unsigned>(ascii_upper(letter) - 'A');
    return is_drive_letter(letter) && (GetLogicalDrives() & (DWORD{1} << index)) != 0;
}

// "C:\a\b" as the Win32 API takes it. A path that reaches MAX_PATH goes in
// the "\\?\" form, which has no such limit; canonical paths hold no "." or
// "..", which that form does not apply.
bool win32_path(std::string_view path, std::wstring& wide) {
    if (!is_drive_path(path) || !wide_from_utf8(path, wide)) {
        return false;
    }
    if (wide.size() >= MAX_PATH) {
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

// ---- Opening.

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK DIR_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_ACCESS = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The longest name NtCreateFile takes: its length in bytes is 16 bits.
constexpr std::size_t NT_NAME_MAX = 32767;

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Opens name (one name, or several separated by "\") inside the directory
// at, links and junctions followed. options says what it must be
// (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or neither). A name longer
// than NtCreateFile takes is opened one piece at a time, each cut at a
// separator.
NTSTATUS open_at(HANDLE at, std::wstring_view name, ACCESS_MASK access, ULONG options,
                 HANDLE& result) {
    if (name.size() > NT_NAME_MAX) {
        std::size_t cut = name.rfind(L'\\', NT_NAME_MAX);
        if (cut == std::wstring_view::npos || cut == 0) {
            return static_cast<NTSTATUS>(0xC0000106); // STATUS_NAME_TOO_LONG
        }
        HANDLE parent = nullptr;
        NTSTATUS status = open_at(at, name.substr(0, cut), DIR_ACCESS, FILE_DIRECTORY_FILE, parent);
        if (status < 0) {
            return status;
        }
        status = open_at(parent, name.substr(cut + 1), access, options, result);
        CloseHandle(parent);
        return status;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, at, nullptr);
    IO_STATUS_BLOCK io;
    return NtCreateFile(&result, access, &attributes, &io, nullptr, 0, SHARE_ALL, FILE_OPEN,
                        options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                        nullptr, 0);
}

bool handle_information(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info, std::string& reason) {
    if (GetFileInformationByHandle(handle, &info) == 0) {
        reason = error_text(GetLastError());
        return false;
    }
    return true;
}

// Opens a path for its status only, directories included; links and
// junctions are followed to what they lead to.
HANDLE open_for_status(const std::wstring& wide) {
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// ---- Status and attributes.

// The attribute byte: Windows' file attributes keep the DOS values in their
// low byte, FILE_ATTRIBUTE_DIRECTORY among them.
std::uint8_t attribute_byte(DWORD attributes) {
    static_assert(FILE_ATTRIBUTE_DIRECTORY == ATTR_DIR);
    return static_cast<std::uint8_t>(attributes & 0xFF);
}

std::int64_t file_size(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

FileId file_id(const BY_HANDLE_FILE_INFORMATION& info) {
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return id;
}

void fill_status(const BY_HANDLE_FILE_INFORMATION& info, FileStatus& status) {
    status.known = true;
    status.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.id = file_id(info);
}

bool status_of_handle(HANDLE handle, FileStatus& status, std::string* reason) {
    BY_HANDLE_FILE_INFORMATION info;
    std::string why;
    bool answered = handle_information(handle, info, why);
    CloseHandle(handle);
    if (!answered) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    }
    fill_status(info, status);
    return true;
}

// Takes over handle, which must be an open directory.
bool finish_directory(HANDLE handle, DirHandle& dir, HostError&) {
    dir.handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

// Takes over handle, open for reading.
bool finish_file(HANDLE handle, FileHandle& file, HostError& error) {
    LARGE_INTEGER size;
    // A device name in a path given whole (C:\x\NUL) opens the device.
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0) {
        set_failure(error, NOT_A_REGULAR_FILE);
        CloseHandle(handle);
        return false;
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.size = static_cast<std::int64_t>(size.QuadPart);
    file.position = 0;
    return true;
}

// ---- The directory search, for the search record's handle.

struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE; // a handle of the search's own
    // 16 KiB, aligned: a hundred entries or more a call.
    std::vector<std::uint64_t> buffer = std::vector<std::uint64_t>(2048);
    std::size_t next = 0; // byte offset of the next entry in buffer
    bool filled = false;  // buffer holds entries from next on
    bool restart = true;  // the first read starts from the first entry
};

// The next entry of the search, or null at the end (error 0) or on failure.
const FILE_FULL_DIR_INFO* next_entry(Search& search, DWORD& error) {
    error = 0;
    if (!search.filled) {
        const DWORD bytes = static_cast<DWORD>(search.buffer.size() * sizeof(std::uint64_t));
        FILE_INFO_BY_HANDLE_CLASS kind =
            search.restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo;
        search.restart = false;
        if (GetFileInformationByHandleEx(search.handle, kind, search.buffer.data(), bytes) == 0) {
            DWORD last = GetLastError();
            error = last == ERROR_NO_MORE_FILES ? 0 : last;
            return nullptr;
        }
        search.filled = true;
        search.next = 0;
    }
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(
        reinterpret_cast<const unsigned char*>(search.buffer.data()) + search.next);
    if (entry->NextEntryOffset == 0) {
        search.filled = false;
    } else {
        search.next += entry->NextEntryOffset;
    }
    return entry;
}

// Reads at offset. A file is read up to the size it had when it was opened;
// one of size 0 up to the read that returns nothing.
std::int64_t read_into(const FileHandle& file, std::int64_t offset, std::span<unsigned char> buffer,
                       std::string& reason) {
    const std::size_t wanted = read_limit(file, offset, buffer.size());
    std::size_t got = 0;
    while (got < wanted) {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1u << 30));
        DWORD n = 0;
        if (ReadFile(handle_of(file.handle), buffer.data() + got, want, &n, &where) == 0) {
            DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            reason = error_text(error);
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return static_cast<std::int64_t>(got);
}

} // namespace

bool host_double_byte() {
    return false; // names are UTF-8, none of whose bytes leads a Shift JIS character
}

bool host_names_ignore_case() {
    return true;
}

bool host_wildcards_fold_case() {
    return true;
}

unsigned host_cpu_count() {
    // The processors this process may run on (start /affinity), when that is
    // fewer than its group has; otherwise all the machine has, every group.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0 && process_mask != system_mask) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n == 0 ? 1 : static_cast<unsigned>(n);
}

std::size_t host_handle_limit() {
    return std::size_t{1} << 20; // Windows allows millions of handles to a process
}

double host_cpu_seconds() {
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user) == 0) {
        return -1;
    }
    auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7; // 100 ns ticks
}

std::uint64_t host_address_space_limit() {
    return 0;
}

std::uint64_t host_address_space_used() {
    return 0;
}

namespace {

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

// _isatty alone also holds for NUL and other character devices: only a
// console answers GetConsoleMode.
bool host_is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(handle_of(stream), &mode) != 0;
}

unsigned host_terminal_width(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) {
        return 0;
    }
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool host_path_context(PathContext& context) {
    context.current_drive = 'C';
    context.drive_dirs.clear();
    context.lost_dirs.clear();
    // The "\\?\" form takes 32767 UTF-16 units, and no name is shorter in
    // UTF-8 than in UTF-16.
    context.limit = 32767 - 4;
    context.double_byte = false;
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    n = GetCurrentDirectoryW(n, cwd.data());
    cwd.resize(n);
    std::string current;
    if (n > 0 && dos_dir(cwd, current)) {
        context.current_drive = ascii_upper(current[0]);
        context.drive_dirs.push_back(current);
    } else {
        // A share has no drive letter: relative paths have no DOS form.
        context.lost_dirs += context.current_drive;
    }
    // Every other drive keeps its own current directory, which the system
    // gives as the full path of the bare drive ("D:").
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if ((drives & (DWORD{1} << (letter - 'A'))) == 0 || letter == context.current_drive) {
            continue;
        }
        const wchar_t bare[] = {static_cast<wchar_t>(letter), L':', L'\0'};
        DWORD length = GetFullPathNameW(bare, 0, nullptr, nullptr);
        std::wstring full(length, L'\0');
        length = GetFullPathNameW(bare, length, full.data(), nullptr);
        full.resize(length);
        std::string dir;
        if (length > 0 && dos_dir(full, dir)) {
            context.drive_dirs.push_back(dir);
        } else {
            context.lost_dirs += letter;
        }
    }
    return true;
}

bool open_directory(const std::string& path, DirHandle& dir, HostError& error) {
    if (!is_drive_path(path) || !drive_exists(path[0])) {
        error.kind = HOST_NO_SUCH_DRIVE; // lists as empty
        error.reason.clear();
        return false;
    }
    std::wstring wide;
    if (!win32_path(path, wide)) {
        set_failure(error, NO_SUCH_PATH);
        return false;
    }
    HANDLE handle = CreateFileW(wide.c_str(), DIR_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_error(error, GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        set_failure(error, std::strerror(ENOTDIR));
        return false;
    }
    return finish_directory(handle, dir, error);
}

bool open_directory_at(const DirHandle& dir, std::string_view relative, DirHandle& result,
                       HostError& error) {
    std::wstring wide;
    if (!wide_from_utf8(relative, wide)) {
        set_failure(error, NO_SUCH_PATH);
        return false;
    }
    HANDLE handle = nullptr;
    NTSTATUS status = open_at(handle_of(dir.handle), wide, DIR_ACCESS, FILE_DIRECTORY_FILE, handle);
    if (status < 0) {
        set_status_error(error, status);
        return false;
    }
    return finish_directory(handle, result, error);
}

void close_directory(DirHandle& dir) {
    if (dir.handle != -1) {
        CloseHandle(handle_of(dir.handle));
        dir.handle = -1;
    }
}

bool query_status(const std::string& path, FileStatus& status, std::string* reason) {
    std::wstring wide;
    if (!win32_path(path, wide)) {
        if (reason != nullptr) {
            *reason = NO_SUCH_PATH;
        }
        return false;
    }
    HANDLE handle = open_for_status(wide);
    if (handle == INVALID_HANDLE_VALUE) {
        if (reason != nullptr) {
            *reason = error_text(GetLastError());
        }
        return false;
    }
    return status_of_handle(handle, status, reason);
}

bool query_status_at(const DirHandle& dir, std::string_view name, FileStatus& status,
                     std::string* reason) {
    std::wstring wide;
    HANDLE handle = nullptr;
    NTSTATUS result =
        wide_from_utf8(name, wide)
            ? open_at(handle_of(dir.handle), wide, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, handle)
            : static_cast<NTSTATUS>(0xC0000034); // STATUS_OBJECT_NAME_NOT_FOUND
    if (result < 0) {
        if (reason != nullptr) {
            *reason = status_text(result);
        }
        return false;
    }
    return status_of_handle(handle, status, reason);
}

bool query_status_listed(const DirHandle& dir, std::string_view name, std::uint8_t,
                         FileStatus& status, std::string* reason) {
    return query_status_at(dir, name, status, reason); // the tree may change meanwhile
}

bool find_first(const DirHandle& dir, SearchRecord& record, HostError& error) {
    find_close(record);
    error.kind = HOST_FAILED;
    error.reason.clear();
    // Made first: out of memory, no handle is left behind.
    auto search = std::make_unique<Search>();
    // The search reads through a handle of its own (the directory itself,
    // opened again by an empty name), so that the directory's handle stays
    // free for the look-ups of its entries.
    NTSTATUS status =
        open_at(handle_of(dir.handle), L"", DIR_ACCESS, FILE_DIRECTORY_FILE, search->handle);
    if (status < 0) {
        set_status_error(error, status);
        return false;
    }
    record.handle = search.release();
    return find_next(record, error.reason);
}

bool find_next(SearchRecord& record, std::string& reason) {
    reason.clear();
    Search* search = static_cast<Search*>(record.handle);
    if (search == nullptr) {
        return false;
    }
    for (;;) {
        DWORD error = 0;
        const FILE_FULL_DIR_INFO* found = next_entry(*search, error);
        if (found == nullptr) {
            if (error != 0) {
                reason = error_text(error);
            }
            return false;
        }
        const std::wstring_view wide(found->FileName, found->FileNameLength / sizeof(wchar_t));
        if (wide == L"." || wide == L"..") {
            continue;
        }
        record.attrib = 0;
        record.size = 0;
        record.problem.clear();
        record.left_out = false;
        if (!utf8_from_wide(wide, record.name)) {
            utf8_from_wide(wide, record.name, false);
            record.problem = "name is not valid Unicode";
            record.left_out = true;
            return true;
        }
        DWORD attributes = found->FileAttributes;
        record.size = found->EndOfFile.QuadPart;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link or junction: the listing describes the link, the tool
            // goes by what it leads to.
            HANDLE target = nullptr;
            NTSTATUS status =
                open_at(search->handle, wide, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, target);
            BY_HANDLE_FILE_INFORMATION info;
            if (status < 0) {
                record.problem = status_text(status);
            } else if (handle_information(target, info, record.problem)) {
                attributes = info.dwFileAttributes;
                record.size = file_size(info.nFileSizeHigh, info.nFileSizeLow);
            }
            if (status >= 0) {
                CloseHandle(target);
            }
            if (!record.problem.empty()) {
                attributes = 0; // a dangling link lists as a file of size 0
                record.size = 0;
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
        CloseHandle(search->handle);
        delete search;
        record.handle = nullptr;
    }
}

bool open_file(const std::string& path, FileHandle& file, HostError& error) {
    std::wstring wide;
    if (!win32_path(path, wide)) {
        set_failure(error, NO_SUCH_PATH);
        return false;
    }
    // Shared with writers and deleters, so that only a file another process
    // holds without sharing (a lock) fails to open.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD number = GetLastError();
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (number == ERROR_ACCESS_DENIED &&
            GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) != 0 &&
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            set_failure(error, std::strerror(EISDIR)); // a directory opens only for its status
        } else {
            set_error(error, number);
        }
        return false;
    }
    return finish_file(handle, file, error);
}

bool open_file_at(const DirHandle& dir, std::string_view name, FileHandle& file, HostError& error) {
    std::wstring wide;
    if (!wide_from_utf8(name, wide)) {
        set_failure(error, NO_SUCH_PATH);
        return false;
    }
    HANDLE handle = nullptr;
    NTSTATUS status = open_at(handle_of(dir.handle), wide, FILE_ACCESS,
                              FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, handle);
    if (status < 0) {
        set_status_error(error, status);
        return false;
    }
    return finish_file(handle, file, error);
}

std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason) {
    std::int64_t got = read_into(file, file.position, buffer, reason);
    if (got > 0) {
        file.position += got;
    }
    return got;
}

std::int64_t read_file_at(const FileHandle& file, std::int64_t offset,
                          std::span<unsigned char> buffer, std::string& reason) {
    return read_into(file, offset, buffer, reason);
}

void close_file(FileHandle& file) {
    if (file.handle != -1) {
        CloseHandle(handle_of(file.handle));
        file.handle = -1;
    }
}

namespace {

// What the console's control handler, which the system runs on a thread of
// its own, may touch: the line to blank, as a handle and a width, set
// whenever the line is drawn or taken away.
std::atomic<HANDLE> erase_handle{INVALID_HANDLE_VALUE};
std::atomic<unsigned> erase_columns{0};

void write_bytes(HANDLE handle, const char* bytes, DWORD n) {
    DWORD written = 0;
    WriteFile(handle, bytes, n, &written, nullptr);
}

BOOL WINAPI erase_and_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    HANDLE handle = erase_handle.load();
    unsigned columns = erase_columns.load();
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && columns > 0) {
        char blank[256];
        std::memset(blank, ' ', sizeof blank);
        write_bytes(handle, "\r", 1);
        for (unsigned left = columns; left > 0;) {
            const unsigned n = std::min<unsigned>(left, sizeof blank);
            write_bytes(handle, blank, n);
            left -= n;
        }
        write_bytes(handle, "\r", 1);
    }
    return FALSE; // the next handler, in the end the system's, ends the process as before
}

} // namespace

void host_set_line_to_erase(std::FILE* stream, unsigned columns) {
    static bool installed = false; // only the progress line's thread calls this
    if (!installed) {
        installed = true;
        SetConsoleCtrlHandler(erase_and_end, TRUE);
    }
    erase_handle.store(handle_of(stream));
    erase_columns.store(columns);
}
