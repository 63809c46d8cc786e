#include "fs/dir_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "fs/console.h"
#include "fs/host.h"

int entry_order(const DirEntry& a, const DirEntry& b) {
    bool a_dir = (a.attrib & ATTR_DIR) != 0;
    bool b_dir = (b.attrib & ATTR_DIR) != 0;
    if (a_dir != b_dir) {
        return a_dir ? 1 : -1;
    }
    // std::string compares its bytes as unsigned char.
    int c = a.name.compare(b.name);
    return (c > 0) - (c < 0);
}

Listing read_listing(const std::string& dir, bool with_sizes) {
    Listing listing;
    SearchRecord record;
    record.with_sizes = with_sizes;
    std::string reason;
    bool found = find_first(dir, record, reason);
    try {
        while (found) {
            DirEntry entry;
            entry.size = record.size;
            entry.attrib = record.attrib;
            entry.name = std::move(record.name);
            entry.problem = std::move(record.problem);
            listing.items.push_back(std::move(entry));
            found = find_next(record, reason);
        }
    } catch (const std::bad_alloc&) {
        // A listing cut short would report the entries it lacks as missing:
        // like one cut short by a read error, the directory counts as
        // unreadable, and so as empty.
        std::fputs("malloc error\n", err_stream);
        std::vector<DirEntry>().swap(listing.items);
        find_close(record);
        write_notice(dir, std::strerror(ENOMEM));
        return listing;
    }
    find_close(record);
    if (!reason.empty()) {
        // The same for a listing cut short by a read error.
        write_notice(dir, reason);
        listing.items.clear();
    }
    std::sort(listing.items.begin(), listing.items.end(),
              [](const DirEntry& a, const DirEntry& b) { return entry_order(a, b) < 0; });
    listing.count = listing.items.size();
    return listing;
}

void release_listing(Listing& listing) {
    listing.items.clear();
    listing.items.shrink_to_fit();
    listing.count = 0;
}

Listing enter_directory(const std::string& dir, std::vector<FileId>& open_dirs, bool with_sizes,
                        bool& pushed, const FileStatus* status) {
    pushed = false;
    FileStatus queried;
    if (status == nullptr) {
        query_status(dir, queried);
        status = &queried;
    }
    if (status->known) { // not for the root of a drive the host does not have
        for (const FileId& id : open_dirs) {
            if (same_file_id(id, status->id)) {
                write_notice(dir, "directory loop, not entered again");
                return Listing{};
            }
        }
        open_dirs.push_back(status->id);
        pushed = true;
    }
    return read_listing(dir, with_sizes);
}

void leave_directory(std::vector<FileId>& open_dirs, bool pushed) {
    if (pushed) {
        open_dirs.pop_back();
    }
}
