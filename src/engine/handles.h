// The handle ledger: directory handles open, reserved and parked (done but
// for children that have not opened yet), within the budget of handles.
// Every count is raised and lowered in handles.cpp.
#pragma once

#include <cstddef>

#include "engine/engine_internal.h"

// Handles taken out under the lock, closed once it is let go (closing one
// takes the lock): declared before the lock's guard. No taking of the lock
// drops more than two directories' handles, and none allocates.
struct DroppedDirs {
    explicit DroppedDirs(Engine& engine, WorkerTurn* turn = nullptr) : engine(engine), turn(turn) {}
    ~DroppedDirs();
    DroppedDirs(const DroppedDirs&) = delete;
    DroppedDirs& operator=(const DroppedDirs&) = delete;
    Engine& engine;
    WorkerTurn* turn; // the worker's that closes them (null: the printer's)
    SharedDir dirs[4];
    std::size_t count = 0;
};

void close_dropped(DroppedDirs& dropped);
// Moves a directory's handles out; the caller holds the lock.
void take_handles(EngineNode& node, DroppedDirs& dropped);
void unpark(Engine& engine, EngineNode& node) VEMRO_REQUIRES(engine.shared.mutex);
// Lets go of a directory's handles once its entries are judged and its
// children have opened; until then it is parked. The caller reserved room
// in engine.shared.parked for one more.
void let_go_handles(Engine& engine, EngineNode& node, DroppedDirs& dropped)
    VEMRO_REQUIRES(engine.shared.mutex);

// An open directory, shared by its holders; closed (and not counted) when
// memory for sharing it runs out. The caller does not hold the lock.
SharedDir share_dir(Engine& engine, DirHandle& dir);
// Counts the handle from here to its close, taking over a reserved handle.
void count_dir(Engine& engine, const SharedDir& shared, Reservation& reservation)
    VEMRO_REQUIRES(engine.shared.mutex);
// The highest counts so far, for EngineStats.
void note_stats(Engine& engine) VEMRO_REQUIRES(engine.shared.mutex);

// The printer's way to count handles: within the budget, letting go of
// parked ones, or waiting for workers to give some back.
void reserve_for_printer(Engine& engine, std::size_t count);
void give_back_reserved(Engine& engine, std::size_t count);
// Gives back what is left of a reservation, and wakes whoever waits for it.
void give_back(Engine& engine, Reservation& reservation);
// Gives back one reserved handle that was not used.
void give_back_handle(Engine& engine, Reservation& reservation);
// After an open that failed for want of handles: lets go of a parked handle,
// or waits for one to come back. False when there is no hope left.
bool ease_shortage(Engine& engine, int& tries);
