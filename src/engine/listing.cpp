// Listing a directory (pair): each side opened from the nearest directory
// above that is still open, read within the job's quota of the window, the
// two listings merged into the entries to judge, and the whole committed
// under the lock with the runs of entries it makes for the workers.
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/engine_internal.h"
#include "engine/handles.h"
#include "host/exceptions.h"
#include "host/host.h"

namespace {

// Looks up where one side opens from. Its from is empty: it is let go
// outside the lock once used, and a lookup never lets go of one under it.
void find_base(Engine& engine, EngineNode& node, bool first) VEMRO_REQUIRES(engine.shared.mutex) {
    SharedDir& base = first ? node.from1 : node.from2;
    std::size_t& names = first ? node.from_names1 : node.from_names2;
    names = 1;
    for (EngineNode* above = node.parent; above != nullptr; above = above->parent) {
        const SharedDir& dir = first ? above->dir1 : above->dir2;
        if (dir) {
            base = dir;
            break;
        }
        if (above->parent) {
            ++names;
        }
    }
    EngineStats* stats = engine.run->stats;
    if (stats != nullptr && (!base || names > 1)) {
        ++stats->opened_from_far;
        stats->names_walked += base ? names : node.depth;
    }
}

// Opens inside base, through the last names of the path from node up.
bool open_below(const EngineNode& node, bool first, const DirHandle& base, std::size_t names,
                DirHandle& opened, HostError& error) {
    if (names == 1) {
        return open_directory_at(base, side_entry(node, first)->name, opened, error);
    }
    std::vector<const std::string*> path(names);
    const EngineNode* at = &node;
    for (std::size_t k = names; k > 0; --k, at = at->parent) {
        path[k - 1] = &side_entry(*at, first)->name;
    }
    std::string relative;
    for (std::size_t k = 0; k < names; ++k) {
        relative += *path[k];
        if (k + 1 < names) {
            relative += '\\';
        }
    }
    return open_directory_at(base, relative, opened, error);
}

// What the listing's sides were to open from goes, outside the lock: a
// shortage of handles lets go of directories above, which must then close.
void let_go_bases(EngineNode& node) {
    node.from1.reset();
    node.from2.reset();
    node.from_names1 = 0;
    node.from_names2 = 0;
}

// Opens one side of a directory: inside the nearest directory above that is
// still open, or from its whole path. The first try opens from where the
// claim looked; after a shortage of handles each side looks again, for
// what eased it may have let go of a directory above.
bool open_side(Engine& engine, EngineNode& node, bool first, DirHandle& opened, HostError& error) {
    const std::string& path = first ? node.path1 : node.path2;
    if (!node.parent) {
        return open_directory(path, opened, error);
    }
    SharedDir& base = first ? node.from1 : node.from2;
    std::size_t& names = first ? node.from_names1 : node.from_names2;
    if (names == 0) {
        EngineLock lock(engine.shared.mutex);
        find_base(engine, node, first);
    }
    const bool done = base ? open_below(node, first, *base, names, opened, error)
                           : open_directory(path, opened, error);
    base.reset();
    names = 0;
    return done;
}

// One side of a directory's listing job: the open and the listing, each
// tried again while handles are short and may come back.
// False when the listing was larger than most_entries.
bool list_side(Engine& engine, EngineNode& node, bool first, SharedDir& dir, Listing& listing,
               HeldNotices& held, std::size_t most_entries, Reservation& reservation) {
    const std::string& path = first ? node.path1 : node.path2;
    if (first ? node.loop1 : node.loop2) {
        hold_notice(held, path, "directory loop, not entered again");
        give_back_handle(engine, reservation);
        return true;
    }
    int tries = 0;
    DirHandle opened;
    HostError error;
    while (!open_side(engine, node, first, opened, error)) {
        if (error.kind == HOST_SHORT_OF_HANDLES) {
            let_go_bases(node);
        }
        if (error.kind != HOST_SHORT_OF_HANDLES || !ease_shortage(engine, tries)) {
            if (error.kind != HOST_NO_SUCH_DRIVE) {
                hold_notice(held, path, error.reason);
            }
            give_back_handle(engine, reservation);
            return true;
        }
    }
    VEMRO_TRY {
        dir = share_dir(engine, opened);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back_handle(engine, reservation);
        VEMRO_RETHROW();
    }
    // Counted by the commit, under its lock; until then its reserved
    // handle stands for it.
    for (;;) {
        HeldNotices found;
        ListingOutcome outcome =
            read_listing(*dir, path, !engine.run->settings.full_compare, listing, found,
                         most_entries, ExclusionScope{&engine.run->settings.excluded, !first});
        if (outcome == LISTING_DONE) {
            hold_all(held, found);
            return true;
        }
        if (outcome == LISTING_TOO_LARGE) {
            return false;
        }
        if (outcome == LISTING_SHORT_OF_MEMORY) {
            if (workers_running(engine)) {
                VEMRO_THROW_BAD_ALLOC(); // fewer threads may leave room for it
            }
            // Like a listing cut short by a read error, the directory counts
            // as unreadable, and so as empty.
            hold_message(held, "malloc error\n");
            hold_notice(held, path, std::strerror(ENOMEM));
            return true;
        }
        let_go_bases(node);
        if (!ease_shortage(engine, tries)) {
            hold_notice(held, path, std::strerror(EMFILE));
            listing = Listing{};
            return true;
        }
    }
}

} // namespace

void find_bases(Engine& engine, EngineNode& node) {
    if (!node.parent) {
        return;
    }
    if (!node.loop1) {
        find_base(engine, node, true);
    }
    if (!engine.listing_run && !node.loop2) {
        find_base(engine, node, false);
    }
}

namespace {

void merge_entries(const Engine& engine, EngineNode& node, std::vector<EntryWork>& entries) {
    const Listing& one = node.listing1;
    const Listing& two = node.listing2;
    entries.reserve(one.count + two.count);
    if (engine.listing_run) {
        for (std::size_t k = 0; k < one.count; ++k) {
            entries.emplace_back();
            entries.back().index1 = static_cast<std::uint32_t>(k);
        }
        return;
    }
    MergeCursor at;
    for (;;) {
        MergeStep step = merge_step(one, two, at);
        if (step == MERGE_DONE) {
            return;
        }
        entries.emplace_back();
        if (step != MERGE_SECOND) {
            entries.back().index1 = static_cast<std::uint32_t>(at.i);
        }
        if (step != MERGE_FIRST) {
            entries.back().index2 = static_cast<std::uint32_t>(at.j);
        }
        merge_advance(at, step);
    }
}

// What a listing job found, until its commit stores it into the directory.
struct Listed {
    SharedDir dir1, dir2;
    HeldNotices held1, held2;
    Listing listing1, listing2;
    std::vector<EntryWork> entries;
    std::unique_ptr<Chunk[]> chunks;
    std::size_t chunk_count = 0;
    std::vector<Job> jobs; // the runs of entries to judge
};

// Both sides opened and read within the job's quota; false when they are
// larger.
bool read_sides(Engine& engine, EngineNode& node, Reservation& reservation, Listed& listed) {
    const std::size_t quota = reservation.quota;
    bool fits = list_side(engine, node, true, listed.dir1, listed.listing1, listed.held1, quota,
                          reservation);
    if (fits && !engine.listing_run) {
        fits = list_side(engine, node, false, listed.dir2, listed.listing2, listed.held2,
                         quota == NO_QUOTA ? quota : quota - listed.listing1.count, reservation);
    }
    return fits;
}

// The merged entries and the jobs that judge them, made before the commit.
void make_entries(Engine& engine, const NodePtr& node_ptr, Listed& listed) {
    merge_entries(engine, *node_ptr, listed.entries);
    listed.chunk_count = (listed.entries.size() + CHUNK_ENTRIES - 1) / CHUNK_ENTRIES;
    listed.chunks.reset(new Chunk[listed.chunk_count]);
    listed.jobs.reserve(listed.chunk_count);
    for (std::size_t k = 0; k < listed.chunk_count; ++k) {
        listed.jobs.push_back(Job{node_ptr, static_cast<std::uint32_t>(k)});
    }
    hold_all(listed.held1, listed.held2);
}

// Stores what was listed into the directory, under one lock, and hands its
// runs of entries to the workers. What the commit stores into is made
// first: nothing after it throws, and the job is done once it is
// committed. The lock goes before the dropped handles close.
void commit_listing(Engine& engine, EngineNode& node, Reservation& reservation, Listed& listed,
                    DroppedDirs& dropped, WorkerTurn* turn) {
    EngineLock lock(engine.shared.mutex);
    VEMRO_TRY {
        workers_reserve(engine, listed.jobs.size());
        engine.shared.parked.reserve(engine.shared.parked.size() + 2);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back_locked(engine, reservation);
        VEMRO_RETHROW();
    }
    node.held = std::move(listed.held1);
    node.entries = std::move(listed.entries);
    node.chunks = std::move(listed.chunks);
    node.chunk_count = listed.chunk_count;
    node.chunks_left = listed.chunk_count;
    for (std::size_t k = 0; k < node.chunk_count; ++k) {
        node.chunks[k].number = ++engine.shared.jobs_made;
    }
    node.first_child_order = engine.shared.orders_made + 1;
    engine.shared.orders_made += node.entries.size();
    for (const SharedDir* dir : {&listed.dir1, &listed.dir2}) {
        if (*dir) {
            count_dir(engine, *dir, reservation);
        }
    }
    node.dir1 = std::move(listed.dir1);
    node.dir2 = std::move(listed.dir2);
    node.counted = true;
    give_back_locked(engine, reservation); // the quota: the listing counts in entries_held now
    engine.shared.entries_held += node.listing1.count + node.listing2.count;
    note_stats(engine);
    if (node.parent) {
        EngineNode& parent = *node.parent;
        --parent.children_waiting;
        let_go_handles(engine, parent, dropped);
    }
    let_go_handles(engine, node, dropped);
    Wakes wakes;
    workers_commit(engine, listed.jobs, node.phase, turn, wakes);
    lock.unlock();
    workers_wake(engine, wakes);
}

// What the listing's sides were to open from and did not, let go of outside
// the lock however the job ends.
struct UnusedBases {
    EngineNode& node;
    ~UnusedBases() { let_go_bases(node); }
};

} // namespace

bool list_node(Engine& engine, const NodePtr& node_ptr, Reservation* reserved, WorkerTurn* turn) {
    EngineNode& node = *node_ptr;
    UnusedBases unused{node};
    std::size_t sides = engine.listing_run ? 1 : 2;
    Reservation own;
    if (reserved == nullptr) {
        reserve_for_printer(engine, sides);
        own.handles = sides;
        EngineLock lock(engine.shared.mutex); // both sides' lookups in one taking
        find_bases(engine, node);
    }
    Reservation& reservation = reserved != nullptr ? *reserved : own;
    Listed listed;
    bool fits = true;
    VEMRO_TRY {
        fits = read_sides(engine, node, reservation, listed);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back(engine, reservation);
        VEMRO_RETHROW();
    }
    if (!fits) {
        give_back(engine, reservation);
        EngineLock lock(engine.shared.mutex);
        node.too_large_ahead = true;
        return false;
    }
    node.listing1 = std::move(listed.listing1);
    node.listing2 = std::move(listed.listing2);
    DroppedDirs dropped(engine, turn);
    VEMRO_TRY {
        make_entries(engine, node_ptr, listed);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back(engine, reservation);
        VEMRO_RETHROW();
    }
    commit_listing(engine, node, reservation, listed, dropped, turn);
    return true;
}
