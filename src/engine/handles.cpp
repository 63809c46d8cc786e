// The handle ledger: directory handles open, reserved and parked, each
// count raised and lowered here, within the budget of handles.
#include "engine/handles.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "host/exceptions.h"

namespace {

// How often an open short of handles is tried again while handles may still
// come back, before it counts as a failure.
constexpr int SHORTAGE_TRIES = 400;

// An open directory and whether the ledger counts it; a SharedDir points at
// its handle, which comes first.
struct CountedDir {
    DirHandle handle;
    bool counted = false;
};

static_assert(std::is_standard_layout_v<CountedDir>);

CountedDir& counted_of(DirHandle* handle) {
    return *reinterpret_cast<CountedDir*>(handle);
}

// Closes a shared directory handle; one counted open is counted closed,
// which takes the lock (so the last holder lets go outside it).
struct DirCloser {
    Engine* engine = nullptr;
    void operator()(DirHandle* held) const {
        CountedDir* dir = &counted_of(held);
        close_directory(dir->handle);
        const bool counted = dir->counted;
        delete dir;
        if (counted) {
            workers_handles_closed(*engine, 1, nullptr);
        }
    }
};

} // namespace

void note_stats(Engine& engine) {
    EngineStats* stats = engine.run->stats;
    if (stats != nullptr) {
        stats->most_entries_held = std::max(stats->most_entries_held, engine.shared.entries_held);
        stats->most_handles_open = std::max(stats->most_handles_open, engine.shared.handles_open);
    }
}

// An open directory, shared by its holders; closed (and not counted) when
// memory for sharing it runs out. The caller does not hold the lock.
SharedDir share_dir(Engine& engine, DirHandle& dir) {
    CountedDir* held = nullptr;
    VEMRO_TRY {
        held = new CountedDir{dir, false};
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        close_directory(dir);
        VEMRO_RETHROW();
    }
    return SharedDir(&held->handle, DirCloser{&engine});
}

// Counts the handle from here to its close. It
// takes over a reserved handle.
void count_dir(Engine& engine, const SharedDir& shared, Reservation& reservation) {
    counted_of(shared.get()).counted = true;
    --reservation.handles;
    --engine.shared.handles_reserved;
    ++engine.shared.handles_open;
    if (engine.run->stats != nullptr) {
        ++engine.run->stats->directories_opened;
    }
    note_stats(engine);
}

// The handles this holds alone are closed here and counted closed under one
// taking of the lock, not one each as their last holders would.
void close_dropped(DroppedDirs& dropped) {
    std::size_t closed = 0;
    for (std::size_t k = 0; k < dropped.count; ++k) {
        SharedDir& dir = dropped.dirs[k];
        if (dir && dir.use_count() == 1 && counted_of(dir.get()).counted) {
            counted_of(dir.get()).counted = false;
            ++closed;
        }
        dir.reset();
    }
    dropped.count = 0;
    if (closed > 0) {
        workers_handles_closed(dropped.engine, closed, dropped.turn);
    }
}

DroppedDirs::~DroppedDirs() {
    close_dropped(*this);
}

// Moves a directory's handles out for the caller to let go of once it no
// longer holds the lock.
void take_handles(EngineNode& node, DroppedDirs& dropped) {
    dropped.dirs[dropped.count++] = std::move(node.dir1);
    dropped.dirs[dropped.count++] = std::move(node.dir2);
    node.dir1.reset();
    node.dir2.reset();
}

void unpark(Engine& engine, EngineNode& node) {
    if (node.parked) {
        engine.shared.parked.erase(
            std::find(engine.shared.parked.begin(), engine.shared.parked.end(), &node));
        node.parked = false;
    }
}

// Takes the handles of the parked directory whose waiting children come
// last in the walk (the shallowest), for the caller to let go of once it no
// longer holds the lock. Its children then open from further up.
bool take_parked(Engine& engine, DroppedDirs& dropped) VEMRO_REQUIRES(engine.shared.mutex) {
    if (engine.shared.parked.empty()) {
        return false;
    }
    auto shallowest = std::min_element(
        engine.shared.parked.begin(), engine.shared.parked.end(),
        [](const EngineNode* a, const EngineNode* b) { return a->depth < b->depth; });
    EngineNode* node = *shallowest;
    engine.shared.parked.erase(shallowest);
    node->parked = false;
    take_handles(*node, dropped);
    return true;
}

// Lets go of a directory's handles once nothing needs them any more: its
// entries are judged and its children have opened; until then, with only
// children waiting, it is parked.
void let_go_handles(Engine& engine, EngineNode& node, DroppedDirs& dropped) {
    if (node.chunks_left > 0) {
        return;
    }
    if (node.children_waiting > 0) {
        if (!node.parked && (node.dir1 || node.dir2)) {
            node.parked = true;
            engine.shared.parked.push_back(&node);
        }
        return;
    }
    unpark(engine, node);
    take_handles(node, dropped);
}

// The printer's way to handles: within the budget, letting go of parked
// ones, or waiting for workers to give some back. Without anyone to give any
// back, it goes over the budget rather than stop.
void reserve_for_printer(Engine& engine, std::size_t count) {
    for (;;) {
        DroppedDirs dropped(engine);
        bool within_budget = false;
        bool freed = false;
        {
            EngineLock lock(engine.shared.mutex);
            within_budget = engine.shared.handles_open + engine.shared.handles_reserved + count <=
                            engine.run->limits.handle_budget;
            freed = !within_budget && take_parked(engine, dropped);
            if (within_budget) {
                engine.shared.handles_reserved += count;
            }
        }
        close_dropped(dropped);
        if (within_budget) {
            return;
        }
        if (!freed && !workers_await_handle(engine)) {
            EngineLock lock(engine.shared.mutex);
            engine.shared.handles_reserved += count;
            return;
        }
    }
}

void give_back_reserved(Engine& engine, std::size_t count) {
    if (count == 0) {
        return;
    }
    {
        EngineLock lock(engine.shared.mutex);
        engine.shared.handles_reserved -= std::min(count, engine.shared.handles_reserved);
    }
    workers_handle_released(engine);
}

// After an open that failed for want of handles: lets go of a parked handle,
// or waits for one to come back. False when there is no hope left.
bool ease_shortage(Engine& engine, int& tries) {
    DroppedDirs dropped(engine);
    bool freed = false;
    {
        EngineLock lock(engine.shared.mutex);
        freed = take_parked(engine, dropped);
    }
    close_dropped(dropped);
    if (freed) {
        return true;
    }
    return ++tries < SHORTAGE_TRIES && workers_await_handle(engine);
}

// Gives back what is left of a reservation, and wakes whoever waits for it.
void give_back(Engine& engine, Reservation& reservation) {
    {
        EngineLock lock(engine.shared.mutex);
        give_back_locked(engine, reservation);
    }
    workers_handle_released(engine);
}

void give_back_handle(Engine& engine, Reservation& reservation) {
    Reservation one{1, NO_QUOTA};
    give_back(engine, one);
    --reservation.handles;
}

void give_back_locked(Engine& engine, Reservation& reservation) {
    engine.shared.handles_reserved -= std::min(reservation.handles, engine.shared.handles_reserved);
    reservation.handles = 0;
    if (reservation.quota != NO_QUOTA) {
        engine.shared.quotas_taken -= std::min(reservation.quota, engine.shared.quotas_taken);
        reservation.quota = NO_QUOTA;
    }
}
