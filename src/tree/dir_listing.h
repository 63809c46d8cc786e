// Directory entries, sorted directory listings, and the side-by-side step
// through two of them: the order every walk of the tool follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "paths/exclusions.h"
#include "tree/notices.h"

// The small fields last, side by side: a listing holds one per entry, and
// padding between them would cost each entry (on DOS a tenth of its 64 bytes).
struct DirEntry {
    std::int64_t size = 0;
    std::string name;
    std::string problem; // why the entry cannot be read as a file; empty when it can
    std::uint8_t attrib = 0;
    // In a listing that ignores case: another entry of the same kind in it has
    // this name but for the case of its letters.
    bool case_twin = false;
};

struct Listing {
    std::size_t count = 0;
    std::vector<DirEntry> items; // in entry_order
    bool ignore_case = false;    // the host's names ignore case (host_names_ignore_case)
};

// Names in order byte by byte; with ignore_case, ASCII letters first folded to
// upper case (other bytes, UTF-8 ones among them, are left as they are), so
// that names differing only in case sit side by side, with bytes breaking the
// tie.
int name_order(std::string_view a, std::string_view b, bool ignore_case);

// Files before directories, each by name_order.
int entry_order(const DirEntry& a, const DirEntry& b, bool ignore_case);

// Puts the listing's items in entry_order, marks their case twins, and counts
// them.
void sort_listing(Listing& listing, bool ignore_case);

// Reads and sorts the entries of the open directory dir, whose canonical path
// is path. A directory that cannot be read (or only in part) gives an empty
// listing and a notice; an empty directory gives none. Without with_sizes,
// the sizes of plain files are left 0 where the host would need more work to
// tell them. Notices are held in held. Short of handles or of memory,
// nothing is held and the listing is empty: the caller may try again, or
// take the directory for unreadable.
// A directory of more than most_entries entries is not read to its end
// (LISTING_TOO_LARGE), for a caller that reads ahead within a bound.
// Entries the scope's exclusions leave out are dropped as the search gives
// them: they are neither counted nor noticed.
enum ListingOutcome {
    LISTING_DONE,
    LISTING_SHORT_OF_HANDLES,
    LISTING_SHORT_OF_MEMORY,
    LISTING_TOO_LARGE,
};
ListingOutcome read_listing(const DirHandle& dir, const std::string& path, bool with_sizes,
                            Listing& listing, HeldNotices& held,
                            std::size_t most_entries = static_cast<std::size_t>(-1),
                            ExclusionScope scope = {});

// Why a name cannot stand in the report: it would break the report's line, or
// it cannot be written as a DOS path. Empty when it can.
std::string_view report_name_problem(std::string_view name);

// A name as a notice shows it: line feeds and carriage returns as \n and \r.
std::string shown_name(const std::string& name);

// Walking two listings side by side: each step takes the entry of the first
// listing only, of the second only, or one of each with the same name and
// kind. Where names ignore case, a pair's names may differ in case; but where
// either side holds case twins of a name, only the same bytes make a pair.
enum MergeStep { MERGE_FIRST, MERGE_SECOND, MERGE_BOTH, MERGE_DONE };

struct MergeCursor {
    std::size_t i = 0;
    std::size_t j = 0;
};

MergeStep merge_step(const Listing& one, const Listing& two, const MergeCursor& at);
void merge_advance(MergeCursor& at, MergeStep step);
