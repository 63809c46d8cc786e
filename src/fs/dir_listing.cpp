#include "fs/dir_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "fs/paths.h"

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

std::string shown_name(const std::string& name) {
    std::string shown;
    for (char c : name) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return shown;
}

Listing read_listing(const DirHandle& dir, const std::string& path, bool with_sizes,
                     HeldNotices& held) {
    Listing listing;
    SearchRecord record;
    record.with_sizes = with_sizes;
    std::string reason;
    try {
        bool found = find_first(dir, record, reason);
        while (found) {
            if (record.left_out) {
                // A name that cannot stand in the report is left out, and said so.
                hold_notice(held, join_path(path, shown_name(record.name)), record.problem);
            } else {
                DirEntry entry;
                entry.size = record.size;
                entry.attrib = record.attrib;
                entry.name = std::move(record.name);
                entry.problem = std::move(record.problem);
                listing.items.push_back(std::move(entry));
            }
            found = find_next(record, reason);
        }
    } catch (const std::bad_alloc&) {
        // A listing cut short would report the entries it lacks as missing:
        // like one cut short by a read error, the directory counts as
        // unreadable, and so as empty.
        std::vector<DirEntry>().swap(listing.items);
        find_close(record);
        hold_message(held, "malloc error\n");
        hold_notice(held, path, std::strerror(ENOMEM));
        return listing;
    }
    find_close(record);
    if (!reason.empty()) {
        // The same for a listing cut short by a read error.
        hold_notice(held, path, reason);
        listing.items.clear();
    }
    std::sort(listing.items.begin(), listing.items.end(),
              [](const DirEntry& a, const DirEntry& b) { return entry_order(a, b) < 0; });
    listing.count = listing.items.size();
    return listing;
}

void release_listing(Listing& listing) {
    std::vector<DirEntry>().swap(listing.items);
    listing.count = 0;
}

MergeStep merge_step(const Listing& one, const Listing& two, const MergeCursor& at) {
    bool in_one = at.i < one.count;
    bool in_two = at.j < two.count;
    if (!in_one && !in_two) {
        return MERGE_DONE;
    }
    if (!in_two) {
        return MERGE_FIRST;
    }
    if (!in_one) {
        return MERGE_SECOND;
    }
    int c = entry_order(one.items[at.i], two.items[at.j]);
    return c < 0 ? MERGE_FIRST : c > 0 ? MERGE_SECOND : MERGE_BOTH;
}

void merge_advance(MergeCursor& at, MergeStep step) {
    if (step != MERGE_SECOND) {
        ++at.i;
    }
    if (step != MERGE_FIRST) {
        ++at.j;
    }
}
