// The side-by-side step through two sorted listings, with names that keep
// their case and with names that ignore it.
#include <gtest/gtest.h>

#include "tree/dir_listing.h"

namespace {

// Names ending in "\" are directories.
Listing listing_of(const std::vector<std::string>& names, bool ignore_case) {
    Listing listing;
    for (const std::string& name : names) {
        DirEntry entry;
        // The empty check comes first because back() on an empty string is undefined.
        bool dir = !name.empty() && name.back() == '\\';
        entry.attrib = dir ? ATTR_DIR : 0;
        // The marker is cut off once the attribute holds the kind, so "X\" is stored as a
        // directory named "X" and sorts by its bare name.
        entry.name = dir ? name.substr(0, name.size() - 1) : name;
        listing.items.push_back(entry);
    }
    // The merge relies on sorted input. merge_step takes no case flag, so both listings of a merge
    // must be built with the same ignore_case.
    sort_listing(listing, ignore_case);
    return listing;
}

// The whole merge as "-first", "+second" and "=first|second" steps.
std::vector<std::string> merged(const Listing& one, const Listing& two) {
    std::vector<std::string> steps;
    MergeCursor at;
    // A side that runs out first leaves the rest of the other as one-sided steps, like the final
    // "+d" of the second case.
    for (MergeStep step = merge_step(one, two, at); step != MERGE_DONE;
         step = merge_step(one, two, at)) {
        if (step == MERGE_FIRST) {
            steps.push_back("-" + one.items[at.i].name);
        } else if (step == MERGE_SECOND) {
            steps.push_back("+" + two.items[at.j].name);
        } else {
            // Both spellings are kept, so a pair such as "=README.TXT|Readme.txt" shows which
            // entry each side gave.
            steps.push_back("=" + one.items[at.i].name + "|" + two.items[at.j].name);
        }
        // Advancing comes last: until then at.i and at.j still index the entries this step speaks
        // of.
        merge_advance(at, step);
    }
    return steps;
}

// One pair of directories with the steps expected under each rule. The input names may stand in
// any order, since listing_of sorts them.
struct MergeCase {
    const char* what;
    std::vector<std::string> one;
    std::vector<std::string> two;
    // Upper case sorts before "_" and "_" before lower case, so "B", "_A", "_a", "b" is the order
    // by bytes.
    std::vector<std::string> byte_order;  // names keep their case
    std::vector<std::string> ignore_case; // names ignore it
};

// With case ignored, a shared folded name is not enough once twins are involved. "AB", "Ab" and
// "ab" all fold like "aB", yet none has its bytes, so four one-sided steps come out in byte order:
// AB, Ab, aB, ab.
TEST(Merge, PairsByNameAndKind) {
    const std::vector<MergeCase> cases = {
        {"one name in two spellings",
         {"README.TXT"},
         {"Readme.txt"},
         {"-README.TXT", "+Readme.txt"},
         {"=README.TXT|Readme.txt"}},
        {"every name paired, the rest one-sided",
         {"a", "B", "c"},
         {"A", "b", "C", "d"},
         {"+A", "-B", "+C", "-a", "+b", "-c", "+d"},
         {"=a|A", "=B|b", "=c|C", "+d"}},
        {"letters fold to upper case: _ sorts after them",
         {"_a", "b"},
         {"B", "_A"},
         {"+B", "+_A", "-_a", "-b"},
         {"=b|B", "=_a|_A"}},
        {"a file and a directory never pair", {"x"}, {"X\\"}, {"-x", "+X"}, {"-x", "+X"}},
        {"only ASCII letters fold",
         {"\xC3\x84"},
         {"\xC3\xA4"},
         {"-\xC3\x84", "+\xC3\xA4"},
         {"-\xC3\x84", "+\xC3\xA4"}},
        // Twins: two names of one directory that differ only in case. Each
        // pairs with its own bytes only, whichever side holds the twins.
        {"twins on the first side, the second's is the lower",
         {"a", "A"},
         {"a"},
         {"-A", "=a|a"},
         {"-A", "=a|a"}},
        {"twins on the first side, the second's is the upper",
         {"a", "A"},
         {"A"},
         {"=A|A", "-a"},
         {"=A|A", "-a"}},
        {"twins on the second side", {"a"}, {"A", "a"}, {"+A", "=a|a"}, {"+A", "=a|a"}},
        {"twins, and a third spelling on the other side",
         {"ab", "AB", "Ab"},
         {"aB"},
         {"-AB", "-Ab", "+aB", "-ab"},
         {"-AB", "-Ab", "+aB", "-ab"}},
        {"twins beside names that pair across spellings",
         {"a", "A", "b", "c\\"},
         {"A", "B", "C\\"},
         {"=A|A", "+B", "-a", "-b", "+C", "-c"},
         {"=A|A", "-a", "=b|B", "=c|C"}},
        {"twin directories and a file of the same name",
         {"d", "D\\", "d\\"},
         {"D", "d\\"},
         {"+D", "-d", "-D", "=d|d"},
         {"=d|D", "-D", "=d|d"}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The listings are built anew for each rule, because the order and the twin marks depend
        // on it.
        EXPECT_EQ(merged(listing_of(c.one, false), listing_of(c.two, false)), c.byte_order);
        EXPECT_EQ(merged(listing_of(c.one, true), listing_of(c.two, true)), c.ignore_case);
    }
}

// Sorted, the listing holds each kind by folded name, bytes breaking ties.
TEST(Merge, SortOrderIgnoringCase) {
    Listing listing = listing_of({"b", "B\\", "a_", "A", "Ab", "aB", "a"}, true);
    std::vector<std::string> names;
    std::vector<bool> twins;
    for (const DirEntry& entry : listing.items) {
        names.push_back(entry.name);
        twins.push_back(entry.case_twin);
    }
    // "Ab" precedes "a_" because B (0x42) is below _ (0x5F). "B" comes last as the only directory,
    // after every file.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "Ab", "aB", "a_", "b", "B"}));
    // "b" and "B" differ only in case but are a file and a directory, so neither is a twin.
    EXPECT_EQ(twins, (std::vector<bool>{true, true, true, true, false, false, false}));
    // listing_of fills only items, so this also checks that the count agrees after sorting.
    EXPECT_EQ(listing.count, 7u);
}

} // namespace
