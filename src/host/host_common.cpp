// What every host shares: the tests and resolution of canonical paths on top
// of the host's own services.
#include <algorithm>

#include "host/host.h"
#include "host/host_batches.h"

bool resolve_full_path(std::string& result, std::string_view path) {
    PathContext context;
    if (!host_path_context(context)) {
        return false;
    }
    return resolve_path(result, path, context);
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

namespace {

constexpr std::size_t PAGE = 4096;

} // namespace

std::size_t start_want(std::int64_t size, std::size_t first) {
    if (size <= 0) {
        return std::min(first, PAGE); // its end is found by reading
    }
    return static_cast<std::uint64_t>(size) < first ? static_cast<std::size_t>(size) : first;
}

std::size_t start_space(std::size_t want) {
    return (want + PAGE - 1) / PAGE * PAGE;
}

void note_start(FileStart& start, unsigned char* bytes, std::size_t want) {
    const auto count = static_cast<std::uint64_t>(start.file.position);
    start.bytes = bytes;
    start.ended = count < want ||
                  (start.file.size > 0 && count == static_cast<std::uint64_t>(start.file.size));
}

void open_file_starts_one_by_one(std::span<FileStart> files, std::span<unsigned char> space,
                                 std::size_t first) {
    std::size_t used = 0;
    for (FileStart& start : files) {
        start.opened = open_file_at(*start.dir, start.name, start.file, start.error);
        if (!start.opened) {
            continue;
        }
        const std::size_t want = start_want(start.file.size, first);
        if (space.size() - used < start_space(want)) {
            continue; // read from the start by whoever compares it
        }
        unsigned char* bytes = space.data() + used;
        used += start_space(want);
        if (read_file(start.file, std::span(bytes, want), start.read_reason) < 0) {
            start.read_failed = true;
            continue;
        }
        note_start(start, bytes, want);
    }
}

#if !VEMRO_HOST_BATCHES
void end_file_batches(FileBatchState*) {}

void open_file_starts(FileBatchHold&, std::span<FileStart> files, std::span<unsigned char> space,
                      std::size_t first) {
    open_file_starts_one_by_one(files, space, first);
}

void close_file_starts(FileBatchHold&, std::span<FileStart> files) {
    for (FileStart& start : files) {
        close_file(start.file);
    }
}
#endif
