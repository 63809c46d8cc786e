// MS-DOS host: the drives and their current directories as DOS keeps them,
// the directory search of int 21h functions 4Eh and 4Fh, and files read
// through DOS handles. DOS has no directory handles: a DirHandle holds the
// directory's canonical path, and what is opened in it is joined onto that.
// DOS has no threads either, and no terminal control: one walker, no
// progress line.
#include "host/host.h"

#include <string>

#include "dos/dos.h"

namespace {

struct DosDirectory {
    std::string path; // canonical
    bool double_byte = false;
};

const DosDirectory& directory_of(const DirHandle& dir) {
    return *reinterpret_cast<const DosDirectory*>(dir.handle);
}

std::string error_text(int error) {
    const char* text = dos_error_text(error);
    return text != nullptr ? std::string(text) : "DOS error " + std::to_string(error);
}

void set_error(HostError& error, int code) {
    error.kind = code == DOS_TOO_MANY_OPEN_FILES ? HOST_SHORT_OF_HANDLES : HOST_FAILED;
    error.reason = error_text(code);
}

// The number DOS gives a drive (1 is A:), 0 for no drive letter.
int drive_number(char letter) {
    char upper = ascii_upper(letter);
    return upper >= 'A' && upper <= 'Z' ? upper - 'A' + 1 : 0;
}

bool drive_exists(char letter) {
    char directory[65];
    int number = drive_number(letter);
    return number != 0 && dos_current_directory(number, directory) == 0;
}

// DOS has no inode: a directory is its canonical path, whose letters DOS
// takes in either case (the second byte of a double-byte character is no
// letter).
FileId id_of(std::string_view path, bool double_byte) {
    constexpr std::uint64_t FNV_OFFSET = 0xCBF29CE484222325;
    constexpr std::uint64_t FNV_PRIME = 0x100000001B3;
    std::uint64_t hash = FNV_OFFSET;
    for (std::size_t k = 0; k < path.size(); ++k) {
        unsigned char byte = static_cast<unsigned char>(path[k]);
        bool lead = double_byte && is_shift_jis_lead(byte) && k + 1 < path.size();
        hash =
            (hash ^ static_cast<unsigned char>(ascii_upper(static_cast<char>(byte)))) * FNV_PRIME;
        if (lead) {
            hash = (hash ^ static_cast<unsigned char>(path[++k])) * FNV_PRIME;
        }
    }
    FileId id;
    id.device = static_cast<std::uint64_t>(drive_number(path.empty() ? 0 : path[0]));
    id.inode = hash;
    return id;
}

// The status of a canonical path, or the DOS error that tells why there is
// none.
int status_of(const std::string& path, bool double_byte, FileStatus& status) {
    if (path.size() < 3 || drive_number(path[0]) == 0) {
        return DOS_PATH_NOT_FOUND;
    }
    std::uint8_t attributes = DOS_DIRECTORY;
    if (is_drive_root(path)) {
        // A root has no attributes of its own: DOS only knows its drive.
        if (!drive_exists(path[0])) {
            return DOS_INVALID_DRIVE;
        }
    } else if (path.find_first_of("?*") != std::string::npos) {
        return DOS_FILE_NOT_FOUND; // a pattern names no one entry
    } else if (int error = dos_attributes(path.c_str(), attributes)) {
        return error;
    }
    status.known = true;
    status.is_directory = (attributes & DOS_DIRECTORY) != 0;
    status.id = id_of(path, double_byte);
    return 0;
}

bool open_path(const std::string& path, bool double_byte, DirHandle& dir, HostError& error) {
    FileStatus status;
    int code = status_of(path, double_byte, status);
    if (code == 0 && !status.is_directory) {
        code = DOS_PATH_NOT_FOUND; // as DOS answers a search inside a file
    }
    if (code == DOS_INVALID_DRIVE) {
        error.kind = HOST_NO_SUCH_DRIVE; // lists as empty
        error.reason.clear();
        return false;
    }
    if (code != 0) {
        set_error(error, code);
        return false;
    }
    dir.handle = reinterpret_cast<std::intptr_t>(new DosDirectory{path, double_byte});
    return true;
}

// Takes what a search call gave (code) to the next entry worth listing: "."
// and ".." are skipped, and so is a volume label, which a search for
// DOS_FIND_ALL should never return.
bool take_found(SearchRecord& record, DosSearch& search, int code, std::string& reason) {
    for (;; code = dos_find_next(search)) {
        if (code == DOS_NO_MORE_FILES || code == DOS_FILE_NOT_FOUND) {
            return false; // an empty root finds nothing at all
        }
        if (code != 0) {
            reason = error_text(code);
            return false;
        }
        std::string_view name = search.name;
        if (name == "." || name == ".." || (search.attributes & DOS_VOLUME_LABEL) != 0) {
            continue;
        }
        record.name.assign(name);
        record.attrib = search.attributes;
        record.size = search.size;
        record.problem.clear();
        record.left_out = false;
        return true;
    }
}

bool open_file_path(const std::string& path, FileHandle& file, HostError& error) {
    int handle = 0;
    if (int code = dos_open(path.c_str(), handle)) {
        set_error(error, code);
        return false;
    }
    // A device's name (CON, AUX, NUL) opens the device, wherever it stands
    // in a path: never read one, it may wait for input.
    bool device = false;
    std::uint32_t end = 0;
    std::uint32_t start = 0;
    int code = dos_is_device(handle, device);
    if (code == 0 && !device) {
        code = dos_seek(handle, 0, 2, end);
    }
    if (code == 0 && !device) {
        code = dos_seek(handle, 0, 0, start);
    }
    if (code != 0 || device) {
        dos_close(handle);
        error.kind = HOST_FAILED;
        error.reason = code != 0 ? error_text(code) : std::string(NOT_A_REGULAR_FILE);
        return false;
    }
    file.handle = handle;
    file.size = static_cast<std::int64_t>(end);
    file.position = 0;
    return true;
}

std::int64_t read_here(int handle, std::size_t want, std::span<unsigned char> buffer,
                       std::string& reason) {
    std::size_t done = 0;
    if (int code = dos_read(handle, buffer.data(), want, done)) {
        reason = error_text(code);
        return -1;
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

bool host_double_byte() {
    DosLeadBytes lead_bytes;
    dos_dbcs_table(lead_bytes);
    return lead_bytes.count > 0;
}

bool host_names_ignore_case() {
    return false; // the search gives every name in upper case
}

bool host_wildcards_fold_case() {
    return true;
}

unsigned host_cpu_count() {
    return 1;
}

std::size_t host_handle_limit() {
    return 15; // 20 per process, of which the standard handles take five
}

double host_cpu_seconds() {
    return -1;
}

std::uint64_t host_address_space_limit() {
    return 0;
}

std::uint64_t host_address_space_used() {
    return 0;
}

bool host_is_terminal(std::FILE*) {
    return false;
}

unsigned host_terminal_width(std::FILE*) {
    return 0;
}

void host_set_line_to_erase(std::FILE*, unsigned) {}

bool host_path_context(PathContext& context) {
    context.current_drive = static_cast<char>('A' + dos_current_drive());
    context.drive_dirs.clear();
    context.lost_dirs.clear();
    context.limit = PATH_BUF;
    context.double_byte = host_double_byte();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char directory[65];
        if (dos_current_directory(drive_number(letter), directory) == 0 && directory[0] != 0) {
            context.drive_dirs.push_back(std::string{letter, ':', '\\'} + directory);
        }
    }
    return true;
}

bool open_directory(const std::string& path, DirHandle& dir, HostError& error) {
    return open_path(path, host_double_byte(), dir, error);
}

bool open_directory_at(const DirHandle& dir, std::string_view relative, DirHandle& result,
                       HostError&) {
    // The walk opens here only what a search gave as a directory; the search
    // of it tells whether it still is one (DOS answers a search inside a file
    // or a path that is not there with "Path not found"). A status first
    // would be one more scan of the parent directory, linear on FAT.
    const DosDirectory& directory = directory_of(dir);
    result.handle = reinterpret_cast<std::intptr_t>(new DosDirectory{
        join_path(directory.path, relative, directory.double_byte), directory.double_byte});
    return true;
}

void close_directory(DirHandle& dir) {
    if (dir.handle != -1) {
        delete reinterpret_cast<DosDirectory*>(dir.handle);
        dir.handle = -1;
    }
}

bool query_status(const std::string& path, FileStatus& status, std::string* reason) {
    int code = status_of(path, host_double_byte(), status);
    if (code != 0 && reason != nullptr) {
        *reason = error_text(code);
    }
    return code == 0;
}

bool query_status_at(const DirHandle& dir, std::string_view name, FileStatus& status,
                     std::string* reason) {
    const DosDirectory& directory = directory_of(dir);
    int code = status_of(join_path(directory.path, name, directory.double_byte),
                         directory.double_byte, status);
    if (code != 0 && reason != nullptr) {
        *reason = error_text(code);
    }
    return code == 0;
}

bool query_status_listed(const DirHandle&, std::string_view, std::uint8_t attrib,
                         FileStatus& status, std::string*) {
    // Without an id: DOS has no links, so a directory the walk meets is never
    // one it is in, and the loop check need not keep it.
    status.known = false;
    status.is_directory = (attrib & DOS_DIRECTORY) != 0;
    return true;
}

bool find_first(const DirHandle& dir, SearchRecord& record, HostError& error) {
    find_close(record);
    const DosDirectory& directory = directory_of(dir);
    DosSearch* search = new DosSearch;
    record.handle = search;
    error.kind = HOST_FAILED;
    error.reason.clear();
    std::string pattern = join_path(directory.path, "*.*", directory.double_byte);
    return take_found(record, *search, dos_find_first(*search, pattern.c_str(), DOS_FIND_ALL),
                      error.reason);
}

bool find_next(SearchRecord& record, std::string& reason) {
    reason.clear();
    DosSearch* search = static_cast<DosSearch*>(record.handle);
    if (search == nullptr) {
        return false;
    }
    return take_found(record, *search, dos_find_next(*search), reason);
}

void find_close(SearchRecord& record) {
    delete static_cast<DosSearch*>(record.handle);
    record.handle = nullptr;
}

bool open_file(const std::string& path, FileHandle& file, HostError& error) {
    return open_file_path(path, file, error);
}

bool open_file_at(const DirHandle& dir, std::string_view name, FileHandle& file, HostError& error) {
    const DosDirectory& directory = directory_of(dir);
    return open_file_path(join_path(directory.path, name, directory.double_byte), file, error);
}

std::int64_t read_file(FileHandle& file, std::span<unsigned char> buffer, std::string& reason) {
    std::int64_t got = read_here(static_cast<int>(file.handle),
                                 read_limit(file, file.position, buffer.size()), buffer, reason);
    if (got > 0) {
        file.position += got;
    }
    return got;
}

std::int64_t read_file_at(const FileHandle& file, std::int64_t offset,
                          std::span<unsigned char> buffer, std::string& reason) {
    // One walker: the file's DOS position may wander, as long as it comes
    // back to where read_file goes on from.
    int handle = static_cast<int>(file.handle);
    std::uint32_t at = 0;
    if (int code = dos_seek(handle, static_cast<std::int32_t>(offset), 0, at)) {
        reason = error_text(code);
        return -1;
    }
    std::int64_t got = read_here(handle, read_limit(file, offset, buffer.size()), buffer, reason);
    if (int code = dos_seek(handle, static_cast<std::int32_t>(file.position), 0, at)) {
        reason = error_text(code);
        return -1;
    }
    return got;
}

void close_file(FileHandle& file) {
    if (file.handle >= 0) {
        dos_close(static_cast<int>(file.handle));
        file.handle = -1;
    }
}
