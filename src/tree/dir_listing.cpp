#include "tree/dir_listing.h"

#include <algorithm>
#include <new>

#include "host/exceptions.h"
#include "paths/paths.h"

namespace {

bool same_kind(const DirEntry& a, const DirEntry& b) {
    return ((a.attrib ^ b.attrib) & ATTR_DIR) == 0;
}

// Sorted, case twins are neighbours.
void mark_case_twins(std::vector<DirEntry>& items) {
    for (std::size_t k = 1; k < items.size(); ++k) {
        DirEntry& before = items[k - 1];
        DirEntry& entry = items[k];
        if (same_kind(before, entry) && ascii_folded_order(before.name, entry.name) == 0) {
            before.case_twin = true;
            entry.case_twin = true;
        }
    }
}

} // namespace

int name_order(std::string_view a, std::string_view b, bool ignore_case) {
    if (ignore_case) {
        int c = ascii_folded_order(a, b);
        if (c != 0) {
            return c;
        }
    }
    // string_view compares its bytes as unsigned char.
    int c = a.compare(b);
    return (c > 0) - (c < 0);
}

int entry_order(const DirEntry& a, const DirEntry& b, bool ignore_case) {
    bool a_dir = (a.attrib & ATTR_DIR) != 0;
    bool b_dir = (b.attrib & ATTR_DIR) != 0;
    if (a_dir != b_dir) {
        return a_dir ? 1 : -1;
    }
    return name_order(a.name, b.name, ignore_case);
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

void sort_listing(Listing& listing, bool ignore_case) {
    listing.ignore_case = ignore_case;
    std::sort(
        listing.items.begin(), listing.items.end(),
        [&](const DirEntry& a, const DirEntry& b) { return entry_order(a, b, ignore_case) < 0; });
    if (ignore_case) {
        mark_case_twins(listing.items);
    }
    listing.count = listing.items.size();
}

std::string_view report_name_problem(std::string_view name) {
    if (name.find_first_of("\n\r") != std::string_view::npos) {
        return "name holds a line break";
    }
    if (name.find('\\') != std::string_view::npos) {
        return "name holds a backslash";
    }
    return {};
}

ListingOutcome read_listing(const DirHandle& dir, const std::string& path, bool with_sizes,
                            Listing& listing, HeldNotices& held, std::size_t most_entries,
                            ExclusionScope scope) {
    listing = Listing{};
    const Exclusions* exclusions = scope.exclusions;
    if (exclusions != nullptr && exclusions->names.empty() && exclusions->paths.empty()) {
        exclusions = nullptr;
    }
    const std::string_view relative = exclusions != nullptr
                                          ? relative_to_top(*exclusions, scope.second, path)
                                          : std::string_view();
    SearchRecord record;
    record.with_sizes = with_sizes;
    HostError error;
    std::string& reason = error.reason;
    VEMRO_TRY {
        bool found = find_first(dir, record, error);
        if (!found && error.kind == HOST_SHORT_OF_HANDLES) {
            return LISTING_SHORT_OF_HANDLES;
        }
        while (found) {
            std::string_view problem = record.left_out ? std::string_view(record.problem)
                                                       : report_name_problem(record.name);
            if (exclusions != nullptr && is_excluded(*exclusions, relative, record.name)) {
                // Left out on request: not even its problem is said.
            } else if (!problem.empty()) {
                // A name that cannot stand in the report is left out, and said so.
                hold_notice(held, join_path(path, shown_name(record.name), host_double_byte()),
                            problem);
            } else {
                if (listing.items.size() == listing.items.capacity()) {
                    // Grown by half, not doubled: the old array and the new
                    // are held at once while it grows, and on DOS without
                    // XMS that peak is what bounds a directory's size.
                    listing.items.reserve(listing.items.size() + listing.items.size() / 2 + 16);
                }
                DirEntry entry;
                entry.size = record.size;
                entry.attrib = record.attrib;
                entry.name = std::move(record.name);
                entry.problem = std::move(record.problem);
                listing.items.push_back(std::move(entry));
                if (listing.items.size() > most_entries) {
                    find_close(record);
                    listing = Listing{};
                    held = HeldNotices{};
                    return LISTING_TOO_LARGE;
                }
            }
            found = find_next(record, reason);
        }
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        // A listing cut short would report the entries it lacks as missing.
        std::vector<DirEntry>().swap(listing.items);
        find_close(record);
        HeldNotices().text.swap(held.text);
        held.count = 0;
        return LISTING_SHORT_OF_MEMORY;
    }
    find_close(record);
    if (!reason.empty()) {
        // The same for a listing cut short by a read error.
        hold_notice(held, path, reason);
        listing.items.clear();
    }
    sort_listing(listing, host_names_ignore_case());
    return LISTING_DONE;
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
    const DirEntry& a = one.items[at.i];
    const DirEntry& b = two.items[at.j];
    bool ignore_case = one.ignore_case && two.ignore_case;
    int c = entry_order(a, b, ignore_case);
    // Both sorted by letters folded, then bytes: a name that is the only one
    // of its folded spelling on each side is one entry in two spellings. Of a
    // spelling one side holds twice, each side's entries are distinct names,
    // and the bytes' order merges them.
    if (c != 0 && ignore_case && !a.case_twin && !b.case_twin && same_kind(a, b) &&
        ascii_folded_order(a.name, b.name) == 0) {
        c = 0;
    }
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
