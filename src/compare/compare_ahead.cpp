#include "compare/compare_ahead.h"

#include "fs/paths.h"
#include "fs/progress.h"

namespace {

using IdSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

std::pair<std::uint64_t, std::uint64_t> key_of(const FileId& id) {
    return {id.device, id.inode};
}

SharedDir share_dir(DirHandle dir) {
    return SharedDir(new DirHandle(dir), [](DirHandle* held) {
        close_directory(*held);
        delete held;
    });
}

// One side of a directory pair: the open and the listing. False when the
// open failed for want of handles and may be tried again.
bool enter_side(CompareTask& task, bool first, const RunState& run) {
    const std::string& full = first ? task.full1 : task.full2;
    Listing& listing = first ? task.listing1 : task.listing2;
    SharedDir& dir = first ? task.dir1 : task.dir2;
    HeldNotices& held = first ? task.held1 : task.held2;
    const SharedDir& parent = first ? task.parent1 : task.parent2;
    DirHandle opened;
    std::string reason;
    const DirEntry* entry = first ? task.entry1 : task.entry2;
    bool ok = parent ? open_directory_at(*parent, entry->name, opened, reason)
                     : open_directory(full, opened, reason);
    if (!ok) {
        if (short_of_handles(reason) && !task.last_try) {
            return false;
        }
        if (!reason.empty()) {
            hold_notice(held, full, reason);
        }
        return true;
    }
    dir = share_dir(opened);
    listing = read_listing(*dir, full, !run.settings.full_compare, held);
    return true;
}

// Whether an entry listed as a directory still is one. A status that cannot
// be taken any more is said so, rather than passed over as a plain file.
bool status_of(CompareTask& task, bool first, FileStatus& status) {
    const SharedDir& parent = first ? task.parent1 : task.parent2;
    const std::string& full = first ? task.full1 : task.full2;
    if (!parent) {
        return is_directory(full, status); // a top directory
    }
    const DirEntry* entry = first ? task.entry1 : task.entry2;
    std::string reason;
    if (!query_status_at(*parent, entry->name, status, &reason)) {
        hold_notice(first ? task.held1 : task.held2, full, reason);
        return false;
    }
    return status.is_directory;
}

void judge_files(CompareAhead& ahead, CompareTask& task) {
    const RunState& run = *ahead.run;
    const DirEntry& entry1 = *task.entry1;
    const DirEntry& entry2 = *task.entry2;
    if (!entry1.problem.empty() || !entry2.problem.empty()) {
        // The listing found no regular file here: opening a FIFO or a device
        // can block or have effects of its own, and a listed size means
        // nothing. Say so rather than judge.
        if (!entry1.problem.empty()) {
            hold_notice(task.held, task.full1, entry1.problem);
        }
        if (!entry2.problem.empty()) {
            hold_notice(task.held, task.full2, entry2.problem);
        }
        task.verdict = VERDICT_UNREADABLE;
    } else if (run.settings.full_compare) {
        PieceWork work{ahead.pool, ahead.piece_helpers};
        work.bytes_read = progress_bytes(run.progress);
        task.verdict = task.parent1 && task.parent2
                           ? compare_files_at(*task.parent1, entry1.name, task.full1, *task.parent2,
                                              entry2.name, task.full2, task.held, work, &task.bytes)
                           : compare_files(task.full1, task.full2, task.held, work);
    } else {
        task.verdict = entry1.size != entry2.size ? VERDICT_DIFFERENT : VERDICT_SAME;
    }
}

void sum_file(CompareAhead& ahead, CompareTask& task) {
    const DirEntry& entry = *task.entry1;
    if (!entry.problem.empty()) {
        // Never opened: a FIFO or a device may block or act on an open.
        hold_notice(task.held, task.full1, entry.problem);
        return;
    }
    if (!ahead.run->settings.full_compare) {
        return; // the listed size is all that is printed
    }
    FileHandle file;
    std::string reason;
    if (!open_file_at(*task.parent1, entry.name, file, reason)) {
        hold_notice(task.held, task.full1, reason);
        return;
    }
    task.bytes = static_cast<std::uint64_t>(file.size);
    PieceWork work{ahead.pool, ahead.piece_helpers};
    work.bytes_read = progress_bytes(ahead.run->progress);
    task.sums = file_checksums(file, task.full1, task.held, work);
    close_file(file);
}

void run_task_here(CompareAhead& ahead, CompareTask& task) {
    switch (task.kind) {
    case TASK_NOTHING:
        return;
    case TASK_ONE_SIDED: {
        FileStatus status;
        const SharedDir& parent = task.entry1 != nullptr ? task.parent1 : task.parent2;
        const DirEntry* entry = task.entry1 != nullptr ? task.entry1 : task.entry2;
        task.is_dir1 = query_status_at(*parent, entry->name, status) && status.is_directory;
        return;
    }
    case TASK_FILES:
        judge_files(ahead, task);
        return;
    case TASK_SUMS:
        sum_file(ahead, task);
        return;
    case TASK_DIRS: {
        // Paired entries were listed as directories; whether they still are
        // decides between a level, a file pair and the mismatch line.
        task.is_dir1 = status_of(task, true, task.status1);
        if (!ahead.listing_run) {
            task.is_dir2 = status_of(task, false, task.status2);
            if (!task.is_dir1 && !task.is_dir2 && task.held1.count + task.held2.count == 0) {
                judge_files(ahead, task);
                return;
            }
        }
        if (!task.is_dir1 || (!ahead.listing_run && !task.is_dir2)) {
            return;
        }
        if (!enter_side(task, true, *ahead.run) ||
            (!ahead.listing_run && !enter_side(task, false, *ahead.run))) {
            task.short_of_handles = true;
        }
        return;
    }
    }
}

void run_task(CompareAhead& ahead, CompareTask& task) {
    if (ahead.run->before_task != nullptr) {
        ahead.run->before_task(task.number);
    }
    run_task_here(ahead, task);
    // Read ahead of the walk until the walk takes the task.
    ahead.bytes_in_flight += task.bytes;
    if (!task.short_of_handles) {
        // Done with its directories: levels far up may close theirs.
        task.parent1.reset();
        task.parent2.reset();
    }
}

void complete(CompareAhead& ahead, CompareTask& task) {
    if (claim_task(task.state)) {
        run_task(ahead, task);
        finish_task(ahead.pool, task.state);
    } else {
        await_task(ahead.pool, task.state);
    }
}

bool needs_io(const CompareTask& task, const Settings& settings) {
    switch (task.kind) {
    case TASK_NOTHING:
        return false;
    case TASK_FILES:
        return settings.full_compare && task.entry1->problem.empty() &&
               task.entry2->problem.empty();
    case TASK_SUMS:
        return settings.full_compare && task.entry1->problem.empty();
    default:
        return true;
    }
}

// Hands the task to the workers, or runs it here when it reads nothing.
void submit(CompareAhead& ahead, const TaskPtr& task) {
    if (ahead.pool == nullptr) {
        return; // run when the walk takes it
    }
    if (!needs_io(*task, ahead.run->settings)) {
        complete(ahead, *task);
        return;
    }
    CompareAhead* where = &ahead;
    pool_submit(*ahead.pool, [where, task] {
        if (claim_task(task->state)) {
            run_task(*where, *task);
            finish_task(where->pool, task->state);
        }
    });
}

void push_ready(CompareAhead& ahead, const TaskPtr& task) {
    {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        ahead.ready.push_back(task);
        ++ahead.entries_in_flight;
    }
    ahead.changed.notify_all();
}

// Lets go of the handles of every level but the deepest; they are opened
// again from a level that still has them when they are needed.
void release_handles(CompareAhead& ahead) {
    for (std::size_t k = 0; k + 1 < ahead.levels.size(); ++k) {
        ScoutLevel& level = ahead.levels[k];
        ahead.handles_held -= (level.dir1 ? 1 : 0) + (level.dir2 ? 1 : 0);
        level.dir1.reset();
        level.dir2.reset();
    }
}

// Opens a level's directory on one side again, from the nearest level above
// that still has its handle, or from its path.
SharedDir reopen(CompareAhead& ahead, std::size_t index, bool first) {
    auto handle_of = [&](std::size_t k) -> const SharedDir& {
        return first ? ahead.levels[k].dir1 : ahead.levels[k].dir2;
    };
    std::size_t above = index;
    while (above > 0 && !handle_of(above - 1)) {
        --above;
    }
    DirHandle opened;
    std::string reason;
    bool ok = false;
    if (above > 0) {
        std::string relative;
        for (std::size_t k = above; k <= index; ++k) {
            const CompareTask& dirs = *ahead.levels[k].dirs;
            relative += (first ? dirs.entry1 : dirs.entry2)->name;
            relative += k < index ? "\\" : "";
        }
        ok = open_directory_at(*handle_of(above - 1), relative, opened, reason);
    } else {
        const ScoutLevel& level = ahead.levels[index];
        ok = open_directory(first ? ahead.path1.substr(0, level.path1_length)
                                  : ahead.path2.substr(0, level.path2_length),
                            opened, reason);
    }
    if (!ok) {
        return SharedDir();
    }
    ++ahead.handles_held;
    return share_dir(opened);
}

// The handles of the deepest level, for the tasks of its entries.
void need_handles(CompareAhead& ahead) {
    std::size_t index = ahead.levels.size() - 1;
    ScoutLevel& level = ahead.levels[index];
    if (!level.dir1 && level.opened1) {
        level.dir1 = reopen(ahead, index, true);
    }
    if (!level.dir2 && level.opened2) {
        level.dir2 = reopen(ahead, index, false);
    }
}

TaskPtr make_task(CompareAhead& ahead, CompareTaskKind kind, const DirEntry* entry1,
                  const DirEntry* entry2) {
    ScoutLevel& level = ahead.levels.back();
    auto task = std::make_shared<CompareTask>();
    task->kind = kind;
    task->number = ++ahead.tasks_made;
    task->entry1 = entry1;
    task->entry2 = entry2;
    if (kind == TASK_NOTHING) {
        return task;
    }
    need_handles(ahead);
    if (entry1 != nullptr) {
        task->parent1 = level.dir1;
        task->full1 =
            join_path(std::string_view(ahead.path1).substr(0, level.path1_length), entry1->name);
    }
    if (entry2 != nullptr) {
        task->parent2 = level.dir2;
        task->full2 =
            join_path(std::string_view(ahead.path2).substr(0, level.path2_length), entry2->name);
    }
    return task;
}

// Hands out the listings of the directory pairs that come later in this
// level, so that they are read while the walk is busy elsewhere.
void hand_out_early(CompareAhead& ahead) {
    ScoutLevel& level = ahead.levels.back();
    const Listing& one = level.dirs->listing1;
    const Listing& two = level.dirs->listing2;
    // Handing out stopped at the bounds may have fallen behind the scout,
    // which has made the tasks of the steps it passed itself. A task for one of
    // them would never be taken: it would run after its level's listings are
    // gone, and block every early task queued behind it.
    if (level.early_at.i + level.early_at.j < level.at.i + level.at.j) {
        level.early_at = level.at;
    }
    while (ahead.pool != nullptr && ahead.early_count < ahead.dir_window &&
           ahead.handles_held + 2 * ahead.early_count + 2 < ahead.handle_budget) {
        MergeStep step = merge_step(one, two, level.early_at);
        if (step == MERGE_DONE) {
            return;
        }
        if ((step == MERGE_BOTH || ahead.listing_run) &&
            (one.items[level.early_at.i].attrib & ATTR_DIR) != 0) {
            TaskPtr task = make_task(ahead, TASK_DIRS, &one.items[level.early_at.i],
                                     ahead.listing_run ? nullptr : &two.items[level.early_at.j]);
            level.early.push_back(task);
            ++ahead.early_count;
            submit(ahead, task);
        }
        merge_advance(level.early_at, step);
    }
}

void push_level(CompareAhead& ahead, const TaskPtr& dirs) {
    ScoutLevel level;
    level.dirs = dirs;
    level.dir1 = std::move(dirs->dir1);
    level.dir2 = std::move(dirs->dir2);
    level.opened1 = level.dir1 != nullptr;
    level.opened2 = level.dir2 != nullptr;
    ahead.handles_held += (level.opened1 ? 1 : 0) + (level.opened2 ? 1 : 0);
    // The paths of the levels above are prefixes of this one's.
    // Kept once here rather than in each level's task, so that memory grows
    // with the depth and not with its square.
    ahead.path1.swap(dirs->full1);
    ahead.path2.swap(dirs->full2);
    std::string().swap(dirs->full1);
    std::string().swap(dirs->full2);
    level.path1_length = ahead.path1.size();
    level.path2_length = ahead.path2.size();
    level.on_path1 = dirs->status1.known && ahead.path_ids1.insert(key_of(dirs->status1.id)).second;
    level.on_path2 = dirs->status2.known && ahead.path_ids2.insert(key_of(dirs->status2.id)).second;
    ahead.levels.push_back(std::move(level));
    if (ahead.handles_held > ahead.handle_budget) {
        release_handles(ahead);
    }
}

// A side whose directory is already open on the scout's path in its tree is
// a link loop: it is not entered, and what its listing said is dropped.
void check_loop(CompareTask& task, bool first, const IdSet& path_ids) {
    const FileStatus& status = first ? task.status1 : task.status2;
    if (!status.known || path_ids.count(key_of(status.id)) == 0) {
        return; // the root of a drive the host does not have is never a loop
    }
    HeldNotices loop;
    hold_notice(loop, first ? task.full1 : task.full2, "directory loop, not entered again");
    (first ? task.held1 : task.held2) = loop;
    (first ? task.listing1 : task.listing2) = Listing{};
    (first ? task.dir1 : task.dir2).reset();
}

// Runs a directory pair's task here if nobody has, and again if it ran short
// of handles, after letting go of the ones the scout can open again; then
// checks it for loops and puts its notices in walk order.
void settle_dirs(CompareAhead& ahead, CompareTask& task) {
    complete(ahead, task);
    if (task.short_of_handles) {
        release_handles(ahead);
        task.held1 = HeldNotices{};
        task.held2 = HeldNotices{};
        task.listing1 = Listing{};
        task.listing2 = Listing{};
        task.dir1.reset();
        task.dir2.reset();
        task.short_of_handles = false;
        task.last_try = true;
        run_task(ahead, task);
    }
    if (task.is_dir1 && (task.is_dir2 || ahead.listing_run)) {
        check_loop(task, true, ahead.path_ids1);
        if (!ahead.listing_run) {
            check_loop(task, false, ahead.path_ids2);
        }
    }
    task.held.text = task.held1.text + task.held2.text + task.held.text;
    task.held.count += task.held1.count + task.held2.count;
}

void pop_level(CompareAhead& ahead) {
    ScoutLevel& level = ahead.levels.back();
    ahead.handles_held -= (level.dir1 ? 1 : 0) + (level.dir2 ? 1 : 0);
    if (level.on_path1) {
        ahead.path_ids1.erase(key_of(level.dirs->status1.id));
    }
    if (level.on_path2) {
        ahead.path_ids2.erase(key_of(level.dirs->status2.id));
    }
    ahead.levels.pop_back();
}

// Makes the task of the walk's next step; false when there is none left.
bool scout_step(CompareAhead& ahead) {
    while (!ahead.levels.empty()) {
        ScoutLevel& level = ahead.levels.back();
        const Listing& one = level.dirs->listing1;
        const Listing& two = level.dirs->listing2;
        MergeStep step = merge_step(one, two, level.at);
        if (step == MERGE_DONE) {
            pop_level(ahead);
            continue;
        }
        const DirEntry* entry1 = step != MERGE_SECOND ? &one.items[level.at.i] : nullptr;
        const DirEntry* entry2 = step != MERGE_FIRST ? &two.items[level.at.j] : nullptr;
        merge_advance(level.at, step);
        if ((step == MERGE_BOTH || ahead.listing_run) && (entry1->attrib & ATTR_DIR) != 0) {
            TaskPtr task;
            if (!level.early.empty() && level.early.front()->entry1 == entry1) {
                task = level.early.front();
                level.early.pop_front();
                --ahead.early_count;
            } else {
                task = make_task(ahead, TASK_DIRS, entry1, entry2);
            }
            // Keep this level's later directory pairs coming while this one
            // is settled and walked: descending refills only the deeper level.
            hand_out_early(ahead);
            settle_dirs(ahead, *task);
            push_ready(ahead, task);
            if (task->is_dir1 && (task->is_dir2 || ahead.listing_run)) {
                push_level(ahead, task);
                hand_out_early(ahead);
            }
            return true;
        }
        CompareTaskKind kind = ahead.listing_run                    ? TASK_SUMS
                               : step == MERGE_BOTH                 ? TASK_FILES
                               : ahead.run->settings.show_one_sided ? TASK_ONE_SIDED
                                                                    : TASK_NOTHING;
        TaskPtr task = make_task(ahead, kind, entry1, entry2);
        submit(ahead, task);
        push_ready(ahead, task);
        if (ahead.pool != nullptr) {
            hand_out_early(ahead);
        }
        return true;
    }
    return false;
}

bool window_full(const CompareAhead& ahead) {
    return !ahead.ready.empty() && (ahead.entries_in_flight >= ahead.run->window_entries ||
                                    ahead.bytes_in_flight.load() >= ahead.run->window_bytes);
}

void scout_loop(CompareAhead& ahead) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(ahead.mutex);
            ahead.changed.wait(lock, [&] { return ahead.stopping || !window_full(ahead); });
            if (ahead.stopping) {
                return;
            }
        }
        if (!scout_step(ahead)) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        ahead.finished = true;
    }
    ahead.changed.notify_all();
}

} // namespace

void start_compare_ahead(CompareAhead& ahead, RunState& run, WorkPool& workers,
                         const std::string& path1, const std::string& path2) {
    WorkPool* pool = nullptr;
    if (run.threads > 1) {
        pool_start(workers, run.threads);
        pool = &workers;
    }
    ahead.run = &run;
    ahead.pool = pool;
    ahead.piece_helpers = run.threads - 1;
    ahead.handle_budget = run.handle_budget;
    ahead.listing_run = path2.empty();
    ahead.path1 = path1;
    ahead.path2 = path2;
    // The two top directories: the root entry's empty name at level 0.
    static const DirEntry ROOT_ENTRY{0, ATTR_DIR, std::string(), std::string()};
    auto top = std::make_shared<CompareTask>();
    top->kind = TASK_DIRS;
    top->entry1 = &ROOT_ENTRY;
    top->entry2 = ahead.listing_run ? nullptr : &ROOT_ENTRY;
    top->full1 = path1;
    top->full2 = path2;
    settle_dirs(ahead, *top);
    push_ready(ahead, top);
    push_level(ahead, top);
    if (pool != nullptr) {
        hand_out_early(ahead);
        ahead.scout = std::thread(scout_loop, std::ref(ahead));
    }
}

TaskPtr take_task(CompareAhead& ahead) {
    TaskPtr task;
    {
        std::unique_lock<std::mutex> lock(ahead.mutex);
        if (ahead.pool == nullptr && ahead.ready.empty()) {
            lock.unlock();
            scout_step(ahead);
            lock.lock();
        }
        ahead.changed.wait(lock, [&] { return !ahead.ready.empty() || ahead.finished; });
        if (ahead.ready.empty()) {
            return task; // cannot happen while the walk and the scout agree
        }
        task = ahead.ready.front();
        ahead.ready.pop_front();
        --ahead.entries_in_flight;
    }
    complete(ahead, *task);
    ahead.bytes_in_flight -= task->bytes;
    ahead.changed.notify_all(); // the scout may go on
    progress_count_entry(ahead.run->progress);
    return task;
}

void stop_compare_ahead(CompareAhead& ahead) {
    {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        ahead.stopping = true;
    }
    ahead.changed.notify_all();
    if (ahead.scout.joinable()) {
        ahead.scout.join();
    }
    if (ahead.pool != nullptr) {
        pool_stop(*ahead.pool);
    }
}
