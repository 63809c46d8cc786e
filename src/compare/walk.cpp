#include "compare/walk.h"

#include <vector>

#include "cli/settings.h"
#include "compare/compare_files.h"
#include "fs/console.h"
#include "fs/host.h"
#include "fs/paths.h"

namespace {

// Indexed by level; they grow with the depth of the walk.
std::vector<const std::string*> level_name;
std::vector<char> level_shown;

// The directories open on the current walk path of each tree, so that a link
// loop is not walked again and again.
std::vector<FileId> open_dirs1;
std::vector<FileId> open_dirs2;

void report_one_sided(const DirEntry& entry, const char* mark, const std::string& full,
                      long level) {
    const char* kind = is_directory(full) ? "\\" : " ";
    if (settings.verbose) {
        std::fputs(mark, out_stream);
        print_pending_headers(level);
        std::fprintf(out_stream, "%s%s\n", entry.name.c_str(), kind);
    } else {
        print_pending_headers(level);
        print_indent(level + 1);
        std::fprintf(out_stream, "%s%s%s\n", mark, kind, entry.name.c_str());
    }
    ++difference_count;
}

const char* kind_word(bool directory) {
    return directory ? "directory" : "file";
}

} // namespace

void print_indent(long level) {
    for (long k = 1; k < level; ++k) {
        std::fputs("    ", out_stream);
    }
    if (level > 0) {
        std::fputs("  ", out_stream);
    }
}

void print_pending_headers(long level) {
    if (settings.verbose) {
        for (long k = 1; k <= level; ++k) {
            std::fprintf(out_stream, "%s\\", level_name[k]->c_str());
        }
        return;
    }
    for (long k = 0; k <= level; ++k) {
        if (!level_shown[k]) {
            print_indent(k);
            std::fprintf(out_stream, "%s\\%s\n", k == 0 ? "" : " ", level_name[k]->c_str());
            level_shown[k] = 1;
        }
    }
}

void compare_trees(const DirEntry& dir_entry, const std::string& path1, const std::string& path2,
                   long level, const FileStatus* status1, const FileStatus* status2) {
    std::size_t index = static_cast<std::size_t>(level);
    if (level_name.size() <= index) {
        level_name.resize(index + 1);
        level_shown.resize(index + 1);
    }
    level_shown[index] = 0;
    level_name[index] = &dir_entry.name;

    bool pushed1 = false;
    bool pushed2 = false;
    Listing listing1 = enter_directory(path1, open_dirs1, !settings.full_compare, pushed1, status1);
    Listing listing2 = enter_directory(path2, open_dirs2, !settings.full_compare, pushed2, status2);

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < listing1.count || j < listing2.count) {
        int c = 0;
        if (i < listing1.count && j < listing2.count) {
            c = entry_order(listing1.items[i], listing2.items[j]);
        }
        // Full paths are built only for the entries this cycle deals with.
        if (j >= listing2.count || (i < listing1.count && c < 0)) {
            if (settings.show_one_sided) {
                report_one_sided(listing1.items[i], "-", join_path(path1, listing1.items[i].name),
                                 level);
            }
            ++i;
        } else if (i >= listing1.count || c > 0) {
            if (settings.show_one_sided) {
                report_one_sided(listing2.items[j], "+", join_path(path2, listing2.items[j].name),
                                 level);
            }
            ++j;
        } else {
            compare_pair(listing1.items[i], listing2.items[j],
                         join_path(path1, listing1.items[i].name),
                         join_path(path2, listing2.items[j].name), level + 1);
            ++i;
            ++j;
        }
    }

    release_listing(listing1);
    release_listing(listing2);
    leave_directory(open_dirs1, pushed1);
    leave_directory(open_dirs2, pushed2);
}

void compare_pair(const DirEntry& entry1, const DirEntry& entry2, const std::string& full1,
                  const std::string& full2, long level) {
    // Paired entries were listed as the same kind. A pair of directories is
    // checked again here; a pair of files is not, because opening them tells
    // (with a notice) if one has become something else since.
    bool listed_dirs = (entry1.attrib & ATTR_DIR) != 0;
    FileStatus status1;
    FileStatus status2;
    bool dir1 = listed_dirs && is_directory(full1, status1);
    bool dir2 = listed_dirs && is_directory(full2, status2);
    if (dir1 && dir2) {
        compare_trees(entry1, full1, full2, level, &status1, &status2);
    } else if (!dir1 && !dir2) {
        report_file_pair(entry1, entry2, full1, full2, level);
    } else {
        print_indent(level);
        std::fprintf(out_stream, "%s is %s, %s is %s\n", full1.c_str(), kind_word(dir1),
                     full2.c_str(), kind_word(dir2));
        ++difference_count;
    }
}

void report_file_pair(const DirEntry& entry1, const DirEntry& entry2, const std::string& full1,
                      const std::string& full2, long level) {
    Verdict verdict;
    if (!entry1.problem.empty() || !entry2.problem.empty()) {
        // The listing found no regular file here: opening a FIFO or a device
        // can block or have effects of its own, and a listed size means
        // nothing. Say so rather than judge.
        if (!entry1.problem.empty()) {
            write_notice(full1, entry1.problem);
        }
        if (!entry2.problem.empty()) {
            write_notice(full2, entry2.problem);
        }
        verdict = VERDICT_UNREADABLE;
    } else if (settings.full_compare) {
        verdict = compare_files(full1, full2);
    } else {
        verdict = entry1.size != entry2.size ? VERDICT_DIFFERENT : VERDICT_SAME;
    }
    if (verdict == VERDICT_UNREADABLE || (verdict == VERDICT_SAME && !settings.show_same)) {
        return;
    }
    const char* mark = verdict == VERDICT_DIFFERENT   ? "*"
                       : verdict == VERDICT_TEXT_SAME ? "="
                                                      : " ";
    if (settings.verbose) {
        std::fputs(mark, out_stream);
        print_pending_headers(level - 1);
        std::fprintf(out_stream, "%s\n", entry1.name.c_str());
    } else {
        print_pending_headers(level - 1);
        print_indent(level);
        std::fprintf(out_stream, "%s %s\n", mark, entry1.name.c_str());
    }
    if (verdict != VERDICT_SAME) {
        ++difference_count;
    }
}
