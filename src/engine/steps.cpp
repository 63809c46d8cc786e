// The walk's steps: its start (the top directories, the least of handles it
// needs, the workers), the next step in report order, each directory entered
// once per tree, and its end, which takes apart whatever was read ahead.
#include "engine/engine.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/engine_internal.h"
#include "host/host.h"
#include "paths/paths.h"

namespace {

const DirEntry ROOT_ENTRY{0, std::string(), std::string(), ATTR_DIR, false};

// The path of an entry of the directory the walk is in, from the top: the
// directory's own path may be gone.
std::string walk_path(const Engine& engine, bool first, const DirEntry& entry) {
    std::string path = first ? engine.top_path1 : engine.top_path2;
    for (std::size_t k = 1; k < engine.path.size(); ++k) {
        path = join_path(path, side_entry(*engine.path[k].node, first)->name, engine.double_byte);
    }
    return join_path(path, entry.name, engine.double_byte);
}

bool walked(const std::set<IdKey>& walked, const FileStatus& status) {
    return status.known && walked.count(key_of(status.id)) > 0;
}

// A directory the walk entered before, through another link, is not entered
// again: decided here, in report order, so that the report is the same at
// any number of threads. One read ahead already is taken apart and a fresh
// directory, marked a loop, put in its place.
NodePtr enter_once(Engine& engine, const NodePtr& node, EntryWork& work) {
    NodePtr child = work.child;
    const bool again1 = !child->loop1 && walked(engine.walked1, child->status1);
    const bool again2 =
        !engine.listing_run && !child->loop2 && walked(engine.walked2, child->status2);
    if (!again1 && !again2) {
        return child;
    }
    if (child->met_again) {
        // No worker lists it: the printer does, as a loop on that side.
        child->loop1 = child->loop1 || again1;
        child->loop2 = child->loop2 || again2;
        return child;
    }
    NodePtr fresh =
        make_child(node, child->entry1, child->entry2, walk_path(engine, true, *child->entry1),
                   engine.listing_run ? std::string() : walk_path(engine, false, *child->entry2),
                   child->status1, child->status2);
    fresh->loop1 = child->loop1 || again1;
    fresh->loop2 = child->loop2 || again2;
    fresh->met_again = true;
    fresh->place = child->place;
    fresh->order = child->order;
    {
        EngineLock lock(engine.shared.mutex);
        fresh->number = ++engine.shared.jobs_made;
    }
    work.child.reset();
    if (drop_read_ahead(engine, child)) {
        EngineLock lock(engine.shared.mutex);
        ++node->children_waiting; // the fresh one's listing counts it down
    }
    work.child = fresh;
    return fresh;
}

void note_walked(Engine& engine, const EngineNode& node) {
    if (!node.loop1 && node.status1.known) {
        engine.walked1.insert(key_of(node.status1.id));
    }
    if (!engine.listing_run && !node.loop2 && node.status2.known) {
        engine.walked2.insert(key_of(node.status2.id));
    }
}

// Whether the host lets the process hold needed handles at once: as many
// opens of path, closed again. Only a shortage of handles says no; any other
// failure is the walk's to report.
bool enough_handles(const std::string& path, std::size_t needed) {
    DirHandle opened[4];
    std::size_t count = 0;
    bool short_of_handles = false;
    for (; count < needed; ++count) {
        HostError error;
        if (!open_directory(path, opened[count], error)) {
            short_of_handles = error.kind == HOST_SHORT_OF_HANDLES;
            break;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        close_directory(opened[k]);
    }
    return !short_of_handles;
}

void count_step(Engine& engine) {
    ProgressLine* progress = engine.run->output.progress;
    if (progress != nullptr) {
        ++progress->entries;
        show_bytes(engine, *progress);
    }
}

// Enters a directory: its listing run (or awaited), the walk's path holding
// it from here on.
void enter_step(Engine& engine, const NodePtr& node, long level, Step& step) {
    run_or_await(engine, Job{node, NO_INDEX});
    note_walked(engine, *node);
    engine.path.push_back(WalkLevel{node, 0});
    step.kind = STEP_ENTER;
    step.level = level;
    step.entry1 = node->entry1;
    step.entry2 = node->entry2;
    step.notices = &node->held;
    step.result = &engine.no_result;
}

// Leaves the directory the walk is in, which goes.
void leave_step(Engine& engine, long level, Step& step) {
    release_node(engine, *engine.path.back().node);
    engine.path.pop_back();
    step.kind = STEP_LEAVE;
    step.level = level;
    step.result = &engine.no_result;
    step.notices = &engine.no_notices;
    ProgressLine* progress = engine.run->output.progress;
    if (progress != nullptr && !engine.path.empty()) {
        progress_leave(*progress);
    }
}

// The run of entries the walk comes to, judged (or awaited); its bytes are
// reported, no longer ahead.
void await_chunk(Engine& engine, const NodePtr& node, std::size_t chunk) {
    run_or_await(engine, Job{node, static_cast<std::uint32_t>(chunk)});
    engine.bytes_ahead -= std::min<std::uint64_t>(engine.bytes_ahead, node->chunks[chunk].bytes);
}

// An entry that is not entered, with its result.
void entry_step(Engine& engine, const EngineNode& node, const EntryWork& work, long level,
                Step& step) {
    step.kind = engine.listing_run        ? STEP_FIRST
                : work.index2 == NO_INDEX ? STEP_FIRST
                : work.index1 == NO_INDEX ? STEP_SECOND
                                          : STEP_BOTH;
    step.level = level;
    step.entry1 = work.index1 != NO_INDEX ? &node.listing1.items[work.index1] : nullptr;
    step.entry2 = work.index2 != NO_INDEX ? &node.listing2.items[work.index2] : nullptr;
    step.result = &work.result;
    // An entry without notices shares the empty one rather than keep one of
    // its own until its directory is left.
    step.notices = work.notices ? work.notices.get() : &engine.no_notices;
}

} // namespace

Walk::Walk() : engine(std::make_unique<Engine>()) {}

// Only where walk_end did not finish: the workers stop (which takes no
// memory), and what is left goes with the engine.
Walk::~Walk() {
    if (engine) {
        workers_stop(*engine);
    }
}

void walk_start(Walk& walk, RunState& run, const std::string& path1, const std::string& path2) {
    Engine& engine = *walk.engine;
    engine.run = &run;
    engine.listing_run = path2.empty();
    engine.double_byte = host_double_byte();
    auto top = std::make_shared<EngineNode>();
    top->entry1 = &ROOT_ENTRY;
    top->entry2 = engine.listing_run ? nullptr : &ROOT_ENTRY;
    top->path1 = path1;
    top->path2 = path2;
    engine.top_path1 = path1;
    engine.top_path2 = path2;
    is_directory(path1, top->status1);
    if (!engine.listing_run) {
        is_directory(path2, top->status2);
    }
    {
        EngineLock lock(engine.shared.mutex);
        if (top->status1.known) {
            engine.shared.seen1.insert(key_of(top->status1.id));
        }
        if (!engine.listing_run && top->status2.known) {
            engine.shared.seen2.insert(key_of(top->status2.id));
        }
        top->number = ++engine.shared.jobs_made;
    }
    engine.top = top;
    // The least a walk works with: a directory and a file open on each side
    // (a directory alone when sizes decide). With fewer, every entry would
    // come out unreadable: one message says why instead.
    const std::size_t needed = (engine.listing_run ? 1 : 2) * (run.settings.full_compare ? 2 : 1);
    if (!enough_handles(path1, needed)) {
        char line[96];
        std::snprintf(line, sizeof line, "too few open files allowed: the walk needs %zu at once\n",
                      needed);
        hold_message(top->held, line);
        top->phase = JOB_DONE;
        return;
    }
    if (batches_wanted(run)) {
        // Every reader's batch and every directory handle at once, and a
        // few for the streams.
        prepare_file_batches(run.limits.handle_budget +
                             (std::size_t{run.limits.threads} + 1) * run.limits.batch_files + 16);
    }
    unsigned started = run.limits.threads > 1 ? workers_start(engine, run.limits.threads) : 0;
    if (run.stats != nullptr) {
        run.stats->threads_started = started;
    }
}

bool walk_next(Walk& walk, Step& step) {
    Engine& engine = *walk.engine;
    RunState& run = *engine.run;
    if (run.output.failed) {
        return false; // the report cannot be written: nothing more is worth reading
    }
    ProgressLine* progress = run.output.progress;
    step = Step{};
    if (!engine.started) {
        engine.started = true;
        // Before the listing: once it is done, a worker that judges the
        // top's last chunk gives its paths up.
        if (progress != nullptr) {
            progress_enter(*progress, engine.top->path1);
        }
        enter_step(engine, engine.top, 0, step);
        count_step(engine);
        return true;
    }
    if (engine.path.empty()) {
        return false;
    }
    WalkLevel& at = engine.path.back();
    const long level = static_cast<long>(engine.path.size()) - 1;
    if (at.next >= at.node->entries.size()) {
        leave_step(engine, level, step);
        return true;
    }
    if (at.next % CHUNK_ENTRIES == 0) {
        await_chunk(engine, at.node, at.next / CHUNK_ENTRIES);
    }
    EntryWork& work = at.node->entries[at.next++];
    if (work.child) {
        // The walk's path holds it from here on, so that it goes once left,
        // not when its parent does.
        // Its entry holds it until then: memory that runs out on the way
        // must not let it go while workers read below it.
        NodePtr child = enter_once(engine, at.node, work);
        enter_step(engine, child, level + 1, step);
        work.child.reset();
        if (progress != nullptr) {
            progress_enter(*progress, child->entry1->name);
        }
    } else {
        entry_step(engine, *at.node, work, level, step);
    }
    count_step(engine);
    return true;
}

void walk_end(Walk& walk) {
    if (!walk.engine) {
        return;
    }
    Engine& engine = *walk.engine;
    workers_stop(engine);
    // The walk may have stopped midway, with trees read ahead below it: take
    // them apart level by level, so that no destructor recurses down a deep
    // tree.
    std::vector<NodePtr> nodes;
    if (engine.top) {
        nodes.push_back(std::move(engine.top));
    }
    for (WalkLevel& at : engine.path) {
        if (at.node && (nodes.empty() || at.node != nodes[0])) {
            nodes.push_back(std::move(at.node));
        }
    }
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        for (EntryWork& work : nodes[k]->entries) {
            if (work.child) {
                nodes.push_back(std::move(work.child));
            }
        }
    }
    engine.path.clear();
    for (std::size_t k = nodes.size(); k > 0; --k) {
        release_node(engine, *nodes[k - 1]);
    }
    nodes.clear(); // before the engine their closers count on
    if (engine.run->limits.process_ends_after) {
        leave_file_batches(engine.buffers.batch.release());
    }
    walk.engine.reset();
}
