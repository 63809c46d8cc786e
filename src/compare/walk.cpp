/*
 * Walks two directory trees in step and prints where they differ. compare_pair merges the listings
 * of the directory pair on top of an explicit stack, takes one read-ahead task per merge step, and
 * passes matched names to compare_entries, which pushes a new level or prints a result. Outside
 * verbose mode a directory's header waits in run.level_name until a line below it needs it. Tasks
 * must be taken in the walk's own order, because nothing here checks that a task belongs to the
 * entry at hand.
 */
#include "compare/walk.h"

#include <memory>
#include <vector>

#include "compare/compare_ahead.h"
#include "fs/progress.h"
#include "fs/work_pool.h"

namespace {

// Here level is that of the containing directory. A file a.txt at level 1 under sub prints as six
// spaces and "- a.txt", or in verbose mode as "-sub\a.txt " on one line.
void report_one_sided(RunState& run, const DirEntry& entry, const char* mark, bool is_directory,
                      long level) {
    const char* kind = is_directory ? "\\" : " ";
    if (run.settings.verbose) {
        report(run, "%s", mark);
        print_pending_headers(run, level);
        report(run, "%s%s\n", entry.name.c_str(), kind);
    } else {
        print_pending_headers(run, level);
        print_indent(run, level + 1);
        report(run, "%s%s%s\n", mark, kind, entry.name.c_str());
    }
    ++run.difference_count;
}

const char* kind_word(bool directory) {
    return directory ? "directory" : "file";
}

void report_file_pair(RunState& run, const DirEntry& entry1, Verdict verdict, long level) {
    // An unreadable pair gets no line here and does not raise difference_count.
    if (verdict == VERDICT_UNREADABLE || (verdict == VERDICT_SAME && !run.settings.show_same)) {
        return;
    }
    const char* mark = verdict == VERDICT_DIFFERENT   ? "*"
                       : verdict == VERDICT_TEXT_SAME ? "="
                                                      : " ";
    if (run.settings.verbose) {
        report(run, "%s", mark);
        // Here level is the pair's own, so its parent's headers end at level - 1. For two
        // top-level files that is -1, and no header is printed.
        print_pending_headers(run, level - 1);
        report(run, "%s\n", entry1.name.c_str());
    } else {
        print_pending_headers(run, level - 1);
        print_indent(run, level);
        report(run, "%s %s\n", mark, entry1.name.c_str());
    }
    if (verdict != VERDICT_SAME) {
        ++run.difference_count;
    }
}

// One directory pair open on the walk's path.
struct WalkLevel {
    TaskPtr dirs; // its listings
    MergeCursor at;
};

void enter_level(RunState& run, std::vector<WalkLevel>& levels, const TaskPtr& dirs) {
    std::size_t index = levels.size();
    if (run.level_name.size() <= index) {
        run.level_name.resize(index + 1);
        run.level_shown.resize(index + 1);
    }
    // Slots are reused by later directories of the same depth, so the flag left by a sibling must
    // be cleared.
    run.level_shown[index] = 0;
    // Only a pointer is kept, so the name must stay alive while this level is on the stack.
    run.level_name[index] = &dirs->entry1->name;
    levels.push_back(WalkLevel{dirs, MergeCursor{}});
    // The top level was already entered by compare_pair, under path1.
    if (run.progress != nullptr && index > 0) {
        progress_enter(*run.progress, dirs->entry1->name);
    }
}

// A name present in both trees: a pair of directories becomes a level of its
// own, a pair of files gets its verdict, and a pair that the file system has
// made one of each since it was listed gets the mismatch line.
void compare_entries(RunState& run, std::vector<WalkLevel>& levels, const TaskPtr& task,
                     long level) {
    if (task->kind == TASK_DIRS && task->is_dir1 && task->is_dir2) {
        enter_level(run, levels, task);
    } else if (task->kind == TASK_FILES || (!task->is_dir1 && !task->is_dir2)) {
        report_file_pair(run, *task->entry1, task->verdict, level);
    } else {
        print_indent(run, level);
        report(run, "%s is %s, %s is %s\n", task->full1.c_str(), kind_word(task->is_dir1),
               task->full2.c_str(), kind_word(task->is_dir2));
        ++run.difference_count;
    }
}

} // namespace

// Levels 0, 1, 2 and 3 give 0, 2, 6 and 10 spaces.
void print_indent(RunState& run, long level) {
    for (long k = 1; k < level; ++k) {
        report(run, "    ");
    }
    if (level > 0) {
        report(run, "  ");
    }
}

void print_pending_headers(RunState& run, long level) {
    if (run.settings.verbose) {
        for (long k = 1; k <= level; ++k) {
            report(run, "%s\\", run.level_name[k]->c_str());
        }
        return;
    }
    for (long k = 0; k <= level; ++k) {
        if (!run.level_shown[k]) {
            print_indent(run, k);
            // Below the top, the extra space fills the column where entries have their mark, so
            // names line up.
            report(run, "%s\\%s\n", k == 0 ? "" : " ", run.level_name[k]->c_str());
            run.level_shown[k] = 1;
        }
    }
}

void compare_pair(RunState& run, const std::string& path1, const std::string& path2) {
    WorkPool pool;
    CompareAhead ahead;
    start_compare_ahead(ahead, run, pool, path1, path2);

    // The walk is a plain merge of each directory pair's two listings, with
    // an explicit stack of levels, so that no depth of tree can exhaust the
    // thread's stack. Every step takes the read-ahead's task for it.
    std::vector<WalkLevel> levels;
    if (run.progress != nullptr) {
        progress_enter(*run.progress, path1);
    }
    TaskPtr top = take_task(ahead);
    write_held(run, top->held);
    compare_entries(run, levels, top, 0);
    while (!levels.empty()) {
        WalkLevel& current = levels.back();
        const Listing& one = current.dirs->listing1;
        const Listing& two = current.dirs->listing2;
        long level = static_cast<long>(levels.size()) - 1;
        MergeStep step = merge_step(one, two, current.at);
        if (step == MERGE_DONE) {
            levels.pop_back();
            if (run.progress != nullptr && !levels.empty()) {
                progress_leave(*run.progress);
            }
            continue;
        }
        // The side without an entry stays null; the branches below use just the side that the step
        // names.
        const DirEntry* entry1 = step != MERGE_SECOND ? &one.items[current.at.i] : nullptr;
        const DirEntry* entry2 = step != MERGE_FIRST ? &two.items[current.at.j] : nullptr;
        // Must precede compare_entries: entering a level can reallocate levels and leave current
        // dangling.
        merge_advance(current.at, step);
        // Taken even when one-sided entries are not shown, or later steps would get the wrong
        // tasks.
        TaskPtr task = take_task(ahead);
        write_held(run, task->held);
        if (step == MERGE_FIRST) {
            if (run.settings.show_one_sided) {
                report_one_sided(run, *entry1, "-", task->is_dir1, level);
            }
        } else if (step == MERGE_SECOND) {
            if (run.settings.show_one_sided) {
                report_one_sided(run, *entry2, "+", task->is_dir1, level);
            }
        } else {
            compare_entries(run, levels, task, level + 1);
        }
    }

    stop_compare_ahead(ahead);
}
