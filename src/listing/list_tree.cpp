#include "listing/list_tree.h"

#include <cinttypes>
#include <vector>

#include "cli/settings.h"
#include "compare/strip_text.h"
#include "compare/walk.h"
#include "fs/console.h"
#include "fs/host.h"
#include "fs/paths.h"
#include "listing/crc16.h"

namespace {

// One system call for many blocks; the checksums do not depend on the split.
constexpr std::size_t READ_SIZE = 16 * BLOCK_SIZE;

// The directories open on the current listing path, so that a link loop is
// listed once and not entered again.
std::vector<FileId> open_dirs;

} // namespace

FileChecksums file_checksums(const std::string& path) {
    static std::vector<unsigned char> buffer(READ_SIZE);
    FileChecksums sums;
    FileHandle file;
    std::string reason;
    if (!open_file(path, file, reason)) {
        write_notice(path, reason);
        return sums;
    }
    for (;;) {
        std::int64_t got = read_file(file, buffer, reason);
        if (got < 0) {
            write_notice(path, reason);
            sums = FileChecksums{};
            break;
        }
        std::size_t count = static_cast<std::size_t>(got);
        sums.raw_size += got;
        sums.raw_crc = crc16_update(count, buffer.data(), sums.raw_crc);
        std::size_t kept = strip_text(buffer.data(), count);
        sums.text_size += static_cast<std::int64_t>(kept);
        sums.text_crc = crc16_update(kept, buffer.data(), sums.text_crc);
        if (count < READ_SIZE) {
            break;
        }
    }
    close_file(file);
    return sums;
}

void list_entry(const DirEntry& entry, const std::string& path) {
    std::size_t dot = entry.name.find('.');
    std::string base = entry.name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : entry.name.substr(dot);
    std::fprintf(out_stream, "%-8s%-4s", base.c_str(), ext.c_str());
    if ((entry.attrib & ATTR_DIR) == 0) {
        if (!entry.problem.empty()) {
            // Never opened: a FIFO or a device may block or act on an open.
            write_notice(path, entry.problem);
        }
        if (settings.full_compare) {
            FileChecksums sums = entry.problem.empty() ? file_checksums(path) : FileChecksums{};
            std::fprintf(out_stream, " %08" PRIX64 "%04X%08" PRIX64 "%04X",
                         static_cast<std::uint64_t>(sums.raw_size), sums.raw_crc,
                         static_cast<std::uint64_t>(sums.text_size), sums.text_crc);
        } else {
            std::fprintf(out_stream, " %08" PRIX64, static_cast<std::uint64_t>(entry.size));
        }
    }
    std::fputs("\n", out_stream);
}

void list_tree(const DirEntry& entry, const std::string& path, long depth,
               const FileStatus* status) {
    print_indent(depth);
    std::fputs("\\", out_stream);
    list_entry(entry, path);

    bool pushed = false;
    Listing listing = enter_directory(path, open_dirs, !settings.full_compare, pushed, status);
    for (const DirEntry& item : listing.items) {
        std::string full = join_path(path, item.name);
        // Only an entry listed as a directory is checked again: a file that has
        // become something else since gets a notice when it is opened.
        FileStatus item_status;
        if ((item.attrib & ATTR_DIR) != 0 && is_directory(full, item_status)) {
            list_tree(item, full, depth + 1, &item_status);
        } else {
            print_indent(depth + 1);
            list_entry(item, full);
        }
    }
    release_listing(listing);
    leave_directory(open_dirs, pushed);
}
