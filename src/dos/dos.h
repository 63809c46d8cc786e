// The MS-DOS services, called from the program's 32-bit protected mode (each
// call switches to real mode for the time of one int 21h). Pointers may lie
// anywhere, also in the heap above 1 MiB: the calls copy through buffers of
// their own in the first MiB, where DOS can reach.
//
// Routines that can fail return 0 or the DOS error code below.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int DOS_FILE_NOT_FOUND = 2;
inline constexpr int DOS_PATH_NOT_FOUND = 3;
inline constexpr int DOS_TOO_MANY_OPEN_FILES = 4; // 15 per process unless FILES= and 67h allow more
inline constexpr int DOS_ACCESS_DENIED = 5;
inline constexpr int DOS_INVALID_HANDLE = 6;
inline constexpr int DOS_INSUFFICIENT_MEMORY = 8;
inline constexpr int DOS_INVALID_DRIVE = 15;
inline constexpr int DOS_NO_MORE_FILES = 18;
inline constexpr int DOS_GENERAL_FAILURE = 31;
inline constexpr int DOS_FAIL_ON_CRITICAL = 83; // a critical error (int 24h), named by its code
inline constexpr int DOS_DISK_FULL = 0x27;      // a write that wrote fewer bytes than asked

inline constexpr int DOS_STANDARD_OUTPUT = 1;
inline constexpr int DOS_STANDARD_ERROR = 2;

// Attribute bits of a directory entry.
inline constexpr std::uint8_t DOS_READ_ONLY = 0x01;
inline constexpr std::uint8_t DOS_HIDDEN = 0x02;
inline constexpr std::uint8_t DOS_SYSTEM = 0x04;
inline constexpr std::uint8_t DOS_VOLUME_LABEL = 0x08;
inline constexpr std::uint8_t DOS_DIRECTORY = 0x10;
inline constexpr std::uint8_t DOS_ARCHIVE = 0x20;
// What a search asks for to see every file and directory.
inline constexpr std::uint8_t DOS_FIND_ALL =
    DOS_READ_ONLY | DOS_HIDDEN | DOS_SYSTEM | DOS_DIRECTORY;

// What DOS calls an error, in its own words ("Path not found"); null for a
// code it has no words for.
const char* dos_error_text(int error);

// Writes all size bytes as they are.
int dos_write(int handle, const void* data, std::size_t size);
// Writes text with every LF as CR LF, as a text file on DOS ends its lines.
int dos_write_text(int handle, const char* text, std::size_t size);

// Opens a file to read its bytes as they are (no text conversion).
int dos_open(const char* path, int& handle);
// Reads up to size bytes; done is how many came (fewer only at the end of the file).
int dos_read(int handle, void* data, std::size_t size, std::size_t& done);
int dos_close(int handle);
// Moves the file's position to offset from the start (0), the position (1)
// or the end (2); position is where it is then.
int dos_seek(int handle, std::int32_t offset, int origin, std::uint32_t& position);
// Whether the handle is a character device (CON, NUL, AUX...) rather than a file.
int dos_is_device(int handle, bool& device);

// The attribute byte of a file or directory (not of a drive's root).
int dos_attributes(const char* path, std::uint8_t& attributes);

// One directory search: DOS continues it from the record, so searches may be
// interleaved, each with its own DosSearch.
struct DosSearch {
    unsigned char record[43]; // DOS's search record, the DTA
    // The entry found, copied out of the record:
    std::uint8_t attributes;
    std::uint32_t size;
    char name[13]; // 8.3, upper case, ended by a NUL; "." and ".." come too
};

// Starts a search for pattern (such as "C:\DIR\*.*") and finds the first entry
// whose attributes are among the ones given (normal files always match). An
// empty directory gives DOS_NO_MORE_FILES or DOS_FILE_NOT_FOUND.
int dos_find_first(DosSearch& search, const char* pattern, std::uint8_t attributes);
// The next entry; DOS_NO_MORE_FILES at the end.
int dos_find_next(DosSearch& search);

// The current drive: 0 is A:, 2 is C:.
int dos_current_drive();
// A drive's current directory without the drive and the leading backslash
// ("" at the root, "DIR\SUB" below it); drive 0 is the current one, 1 is A:.
int dos_current_directory(int drive, char (&path)[65]);

// The lead-byte ranges of the double-byte character set of the current code
// page (none for the single-byte ones, such as 437 or 850).
struct DosLeadBytes {
    int count;
    std::uint8_t first[8];
    std::uint8_t last[8];
};
void dos_dbcs_table(DosLeadBytes& lead_bytes);

// Writes out what standard output holds, gives back the XMS memory the heap
// holds and ends the program. Only the low
// 8 bits of the status reach the caller's ERRORLEVEL.
[[noreturn]] void dos_exit(int status);

// Ctrl-C during a DOS call ends the program after that call, with this status.
inline constexpr int DOS_STATUS_INTERRUPTED = 2;
