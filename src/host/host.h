// The host's file services, in the terms the rest of the tool needs. Paths
// given to these routines are canonical DOS paths ("C:\dir\name"); each host
// source file maps them onto its own file system, and host_common.cpp holds
// what all hosts share. Nothing outside src/host/ calls the operating
// system's file API.
//
// A directory is worked in through its handle: the search, the status and the
// opening of its entries take the handle and the entry's name, so that every
// look-up is relative to the directory that was listed, at any path length,
// in any order and from any thread. Every routine here may be called from any
// thread; none keeps state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paths/paths.h"

// The DOS attribute byte's directory bit, as the directory search gives it.
constexpr std::uint8_t ATTR_DIR = 0x10;

// Identifies a directory on the host, so that the same directory reached by
// two paths (or by a link loop) is recognised.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

inline bool same_file_id(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

struct FileStatus {
    bool known = false; // the host answered for the path
    bool is_directory = false;
    bool is_special = false; // a FIFO, socket or device: neither directory nor regular file
    FileId id;
};

bool host_path_context(PathContext& context);

// Whether the host's names may hold Shift JIS double-byte characters.
bool host_double_byte();

// Whether the host's file systems take names that differ only in letter case
// for one name (Windows: yes; POSIX: no).
bool host_names_ignore_case();

// Whether the user's wildcards (/x:) match names with ASCII letters folded,
// as DOS and Windows users type names (DOS and Windows: yes; POSIX: no).
bool host_wildcards_fold_case();

// How many threads the host runs at once.
unsigned host_cpu_count();

// How many handles (files and directories) the process may have open at once.
std::size_t host_handle_limit();

// The processor time the process has used, all its threads, in seconds;
// below 0 where the host cannot say.
double host_cpu_seconds();

// The address space the process may map, in bytes; 0 where it is not
// limited.
std::uint64_t host_address_space_limit();
// The address space the process maps now, in bytes; 0 where it cannot be
// told.
std::uint64_t host_address_space_used();

// Why an open failed. The walk acts on the kind: short of handles, it lets
// go of handles it can open again and tries later, rather than take the
// directory or file for unreadable.
enum HostFailure {
    HOST_FAILED,           // reason says why
    HOST_SHORT_OF_HANDLES, // the process or the system has no handle to spare
    HOST_NO_SUCH_DRIVE,    // a drive the host does not have; reason is empty
};

struct HostError {
    HostFailure kind = HOST_FAILED;
    std::string reason;
};

// Reason texts both hosts give for what the operating system has no error for.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";
inline constexpr const char* NO_SUCH_PATH = "No such file or directory";

// An open directory. It stays usable until close_directory, whatever happens
// to its path meanwhile.
struct DirHandle {
    std::intptr_t handle = -1;
};

// Opens the directory at a canonical path. A drive root the host does not
// have fails with HOST_NO_SUCH_DRIVE: it lists as empty, without a notice.
bool open_directory(const std::string& path, DirHandle& dir, HostError& error);
// Opens the directory at relative, one name or several separated by "\",
// inside dir.
bool open_directory_at(const DirHandle& dir, std::string_view relative, DirHandle& result,
                       HostError& error);
void close_directory(DirHandle& dir);

// Whether the path exists, and what it is; links are followed. On failure the
// host's reason is stored when reason is given.
bool query_status(const std::string& path, FileStatus& status, std::string* reason = nullptr);
bool query_status_at(const DirHandle& dir, std::string_view name, FileStatus& status,
                     std::string* reason = nullptr);
// The same for an entry the directory search gave with the attribute byte
// attrib. On DOS nothing changes the tree while the walk runs, and a status is
// one more scan of the directory (linear on FAT): the search's byte is the
// answer. Other hosts ask, as query_status_at does.
bool query_status_listed(const DirHandle& dir, std::string_view name, std::uint8_t attrib,
                         FileStatus& status, std::string* reason = nullptr);

// One entry as the directory search returns it.
struct SearchRecord {
    void* handle = nullptr; // host search state
    bool with_sizes = true; // when false, sizes of plain files may be left 0 (saves a status)
    std::uint8_t attrib = 0;
    std::int64_t size = 0;
    std::string name;
    std::string problem;   // why the entry cannot be read as a file; empty when it can
    bool left_out = false; // the host cannot give the name whole; problem says why
};

// find_first starts the search of an open directory and returns its first
// entry; find_next the following ones. Both skip "." and "..". They return
// false at the end, or on failure with reason set (empty reason: plain end).
// find_close ends the search; the directory stays open.
bool find_first(const DirHandle& dir, SearchRecord& record, HostError& error);
bool find_next(SearchRecord& record, std::string& reason);
void find_close(SearchRecord& record);

// A file opened for reading. Only regular files open; anything else fails with
// a reason, without blocking.
struct FileHandle {
    std::intptr_t handle = -1;
    std::int64_t size = 0;     // as it was at the open
    std::int64_t position = 0; // bytes read so far by read_file
};

bool open_file(const std::string& path, FileHandle& file, HostError& error);
bool open_file_at(const DirHandle& dir, std::string_view name, FileHandle& file, HostError& error);
// Fills as much of the buffer as the file still holds: fewer bytes only at the
// end of the file. A file whose size at the open was above 0 ends there; one
// of size 0 ends at a read that returns nothing. Returns -1 on a read error,
// with reason set.
std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason);
// The same at a given offset, without moving the file's position; several
// threads may read one file this way at once.
std::int64_t read_file_at(const FileHandle& file, std::int64_t offset,
                          std::span<unsigned char> buffer, std::string& reason);
void close_file(FileHandle& file);

// Batches: many files opened at once and the start of each read, so that the
// host keeps their requests in flight together (io_uring on Linux, where the
// kernel allows it). Each file ends up as open_file_at and read_file would
// have left it. A host without batches declines them, and its files are
// opened one after another as before.

// A thread's batch machinery (on Linux its io_uring ring), made by its first
// batch; only that thread may use it. Null until then.
struct FileBatchState;
void end_file_batches(FileBatchState* state);
// The same where the process is about to end: what the host mapped and
// opened for the batches is left to the process's exit.
void leave_file_batches(FileBatchState* state);
using FileBatchHold = std::unique_ptr<FileBatchState, void (*)(FileBatchState*)>;

// Whether this thread's batches run here; the first call sets them up, with
// space bytes (page-aligned) for the starts the batches read, which
// file_batch_space gives until end_file_batches.
bool start_file_batches(FileBatchHold& hold, std::size_t space);
std::span<unsigned char> file_batch_space(const FileBatchHold& hold);

// Readies the host, before a run starts its threads, for batches that hold up
// to files handles at once in all: the process's table of handles grows now,
// while no other thread has to wait for that.
void prepare_file_batches(std::size_t files);

// One file of a batch: where it is, then what came of it.
struct FileStart {
    const DirHandle* dir = nullptr;
    const char* name = nullptr; // NUL-terminated
    bool opened = false;
    HostError error; // why it did not open
    // Open: its position is past the bytes read, which start at bytes, in
    // the caller's space (null when nothing was read).
    FileHandle file;
    unsigned char* bytes = nullptr;
    bool ended = false; // read_file would give nothing more
    bool read_failed = false;
    std::string read_reason;
};

// Opens each file as open_file_at does, then, while space lasts, reads its
// start as read_file would into a buffer of want bytes: the least of first
// and the size at the open, or a page where that size is 0. Each file takes
// that much of space, in whole pages. Each file that opened is the caller's
// to close (close_file). False, with nothing done, unless start_file_batches
// said yes.
bool open_file_starts(FileBatchHold& hold, std::span<FileStart> files,
                      std::span<unsigned char> space, std::size_t first);

// How much of a read of want bytes at offset a file's size at the open allows:
// all of it for a file of size 0, whose end only a read of nothing tells.
inline std::size_t read_limit(const FileHandle& file, std::int64_t offset, std::size_t want) {
    if (file.size > 0) {
        std::int64_t left = file.size > offset ? file.size - offset : 0;
        if (static_cast<std::uint64_t>(left) < want) {
            return static_cast<std::size_t>(left);
        }
    }
    return want;
}

// resolve_path against the host's current drive and directories.
bool resolve_full_path(std::string& result, std::string_view path, PathFailure* failure = nullptr);

// The directory and file tests of a canonical path; a drive root ("C:\") is a
// directory without asking the host.
bool is_directory(const std::string& path);
// The same, keeping the host's status of the path for the caller.
bool is_directory(const std::string& path, FileStatus& status);
// A file that is neither a directory nor special (a FIFO, socket or device).
bool is_plain_file(const std::string& path);

// Whether the stream goes to a terminal (a console on Windows), and how many
// columns wide it is; 0 when that is not known.
bool host_is_terminal(std::FILE* stream);
unsigned host_terminal_width(std::FILE* stream);

// A line on the terminal that a signal ending the run must take away first:
// columns wide, on stream; 0 columns when there is none. The handlers of
// SIGINT, SIGTERM and SIGHUP (Ctrl+C on Windows) blank it, then let the signal end the
// process as it would have.
void host_set_line_to_erase(std::FILE* stream, unsigned columns);
