/*
 * Prints a tree's listing depth first, pairing each directory entry with a task prepared ahead by
 * the pool. The stack of levels holds the directories still being printed, and each one's next
 * index says where to resume once a subdirectory is done. Tasks are taken in the same order as
 * entries are visited, one for each entry, and nothing here checks that the two match.
 */
#include "listing/list_tree.h"

#include <cinttypes>
#include <vector>

#include "compare/compare_ahead.h"
#include "compare/walk.h"
#include "fs/progress.h"
#include "fs/work_pool.h"

void list_entry(RunState& run, const DirEntry& entry, const FileChecksums& sums) {
    // Split at the first dot, which stays with the extension: FOO.TXT prints as FOO padded to 8
    // columns, then .TXT.
    std::size_t dot = entry.name.find('.');
    std::string base = entry.name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : entry.name.substr(dot);
    report(run, "%-8s%-4s", base.c_str(), ext.c_str());
    if ((entry.attrib & ATTR_DIR) == 0) {
        if (run.settings.full_compare) {
            report(run, " %08" PRIX64 "%04X%08" PRIX64 "%04X",
                   static_cast<std::uint64_t>(sums.raw_size), sums.raw_crc,
                   static_cast<std::uint64_t>(sums.text_size), sums.text_crc);
        } else {
            report(run, " %08" PRIX64, static_cast<std::uint64_t>(entry.size));
        }
    }
    report(run, "\n");
}

namespace {

struct ListLevel {
    TaskPtr dir; // its listing
    std::size_t next = 0;
};

} // namespace

void list_tree(RunState& run, const std::string& path) {
    // Declared before ahead, so the pool is destroyed after it.
    WorkPool pool;
    CompareAhead ahead;
    start_compare_ahead(ahead, run, pool, path, std::string());

    // Each directory's line, then its entries in listing order, each
    // directory's contents right after its line; an explicit stack of levels
    // keeps any depth off the thread's stack.
    std::vector<ListLevel> levels;
    if (run.progress != nullptr) {
        progress_enter(*run.progress, path);
    }
    TaskPtr top = take_task(ahead);
    print_indent(run, 0);
    report(run, "\\");
    list_entry(run, *top->entry1, top->sums);
    write_held(run, top->held);
    levels.push_back(ListLevel{top, 0});
    while (!levels.empty()) {
        ListLevel& current = levels.back();
        const Listing& listing = current.dir->listing1;
        if (current.next >= listing.count) {
            levels.pop_back();
            if (run.progress != nullptr && !levels.empty()) {
                progress_leave(*run.progress);
            }
            continue;
        }
        const DirEntry& entry = listing.items[current.next++];
        // Taken before any push, so entries of the top directory are at depth 1.
        long depth = static_cast<long>(levels.size());
        TaskPtr task = take_task(ahead);
        if (task->kind == TASK_DIRS && task->is_dir1) {
            print_indent(run, depth);
            report(run, "\\");
            list_entry(run, entry, task->sums);
            write_held(run, task->held);
            // The push may move the levels and leave current dangling. entry stays usable below,
            // as it lies in the listing of a task the stack still holds.
            levels.push_back(ListLevel{task, 0});
            if (run.progress != nullptr) {
                progress_enter(*run.progress, entry.name);
            }
        } else {
            // A file, or an entry listed as a directory that no longer is
            // one: its name columns only, not descended into.
            write_held(run, task->held);
            print_indent(run, depth);
            list_entry(run, entry, task->sums);
        }
    }

    stop_compare_ahead(ahead);
}
