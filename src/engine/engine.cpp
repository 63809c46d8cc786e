#include "engine/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "engine/engine_internal.h"
#include "engine/handles.h"
#include "host/exceptions.h"
#include "host/host.h"
#include "paths/paths.h"

namespace {

const DirEntry ROOT_ENTRY{0, std::string(), std::string(), ATTR_DIR, false};

using IdKey = std::pair<std::uint64_t, std::uint64_t>;

IdKey key_of(const FileId& id) {
    return {id.device, id.inode};
}

const DirEntry* side_entry(const EngineNode& node, bool first) {
    return first ? node.entry1 : node.entry2;
}

// Opens one side of a directory: inside the nearest directory above that is
// still open, or from its whole path.
bool open_side(Engine& engine, EngineNode& node, bool first, DirHandle& opened, HostError& error) {
    const std::string& path = first ? node.path1 : node.path2;
    if (!node.parent) {
        return open_directory(path, opened, error);
    }
    std::vector<const std::string*> names;
    names.reserve(node.depth);
    names.push_back(&side_entry(node, first)->name);
    SharedDir base;
    {
        EngineLock lock(engine);
        for (EngineNode* above = node.parent; above != nullptr; above = above->parent) {
            const SharedDir& dir = first ? above->dir1 : above->dir2;
            if (dir) {
                base = dir;
                break;
            }
            if (above->parent) {
                names.push_back(&side_entry(*above, first)->name);
            }
        }
        EngineStats* stats = engine.run->stats;
        if (stats != nullptr && (!base || names.size() > 1)) {
            ++stats->opened_from_far;
            stats->names_walked += base ? names.size() : node.depth;
        }
    }
    if (!base) {
        return open_directory(path, opened, error);
    }
    if (names.size() == 1) {
        return open_directory_at(*base, *names[0], opened, error);
    }
    std::string relative;
    for (std::size_t k = names.size(); k > 0; --k) {
        relative += *names[k - 1];
        if (k > 1) {
            relative += '\\';
        }
    }
    return open_directory_at(*base, relative, opened, error);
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
        if (!ease_shortage(engine, tries)) {
            hold_notice(held, path, std::strerror(EMFILE));
            listing = Listing{};
            return true;
        }
    }
}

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

bool list_node(Engine& engine, const NodePtr& node_ptr, Reservation* reserved) {
    EngineNode& node = *node_ptr;
    std::size_t sides = engine.listing_run ? 1 : 2;
    Reservation own;
    if (reserved == nullptr) {
        reserve_for_printer(engine, sides);
        own.handles = sides;
    }
    Reservation& reservation = reserved != nullptr ? *reserved : own;
    const std::size_t quota = reservation.quota;
    SharedDir dir1, dir2;
    HeldNotices held1, held2;
    Listing listing1, listing2;
    bool fits = true;
    VEMRO_TRY {
        fits = list_side(engine, node, true, dir1, listing1, held1, quota, reservation);
        if (fits && !engine.listing_run) {
            fits = list_side(engine, node, false, dir2, listing2, held2,
                             quota == NO_QUOTA ? quota : quota - listing1.count, reservation);
        }
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back(engine, reservation);
        VEMRO_RETHROW();
    }
    if (!fits) {
        give_back(engine, reservation);
        EngineLock lock(engine);
        node.too_large_ahead = true;
        return false;
    }
    node.listing1 = std::move(listing1);
    node.listing2 = std::move(listing2);
    std::vector<EntryWork> entries;
    std::size_t chunk_count = 0;
    std::unique_ptr<Chunk[]> chunks;
    std::vector<Job> jobs;
    DroppedDirs dropped(engine);
    VEMRO_TRY {
        merge_entries(engine, node, entries);
        chunk_count = (entries.size() + CHUNK_ENTRIES - 1) / CHUNK_ENTRIES;
        chunks.reset(new Chunk[chunk_count]);
        jobs.reserve(chunk_count);
        for (std::size_t k = 0; k < chunk_count; ++k) {
            jobs.push_back(Job{node_ptr, static_cast<std::uint32_t>(k)});
        }
        hold_all(held1, held2);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back(engine, reservation);
        VEMRO_RETHROW();
    }

    EngineLock lock(engine);
    // What the commit stores into is made first: nothing after it throws,
    // and the job is done once it is committed.
    VEMRO_TRY {
        workers_reserve(engine, jobs.size());
        engine.parked.reserve(engine.parked.size() + 2);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back_locked(engine, reservation);
        VEMRO_RETHROW();
    }
    node.held = std::move(held1);
    node.entries = std::move(entries);
    node.chunks = std::move(chunks);
    node.chunk_count = chunk_count;
    node.chunks_left = chunk_count;
    for (std::size_t k = 0; k < chunk_count; ++k) {
        node.chunks[k].number = ++engine.jobs_made;
    }
    node.first_child_order = engine.orders_made + 1;
    engine.orders_made += node.entries.size();
    for (const SharedDir* dir : {&dir1, &dir2}) {
        if (*dir) {
            count_dir(engine, *dir, reservation);
        }
    }
    node.dir1 = std::move(dir1);
    node.dir2 = std::move(dir2);
    node.counted = true;
    give_back_locked(engine, reservation); // the quota: the listing counts in entries_held now
    engine.entries_held += node.listing1.count + node.listing2.count;
    note_stats(engine);
    if (node.parent) {
        EngineNode& parent = *node.parent;
        --parent.children_waiting;
        let_go_handles(engine, parent, dropped);
    }
    let_go_handles(engine, node, dropped);
    workers_push_many(engine, jobs);
    return true; // the lock goes before the dropped handles close
}

// Whether an entry listed as a directory still is one, with its status for
// the loop check. A status that cannot be taken any more is said so, rather
// than passed over as a plain file.
bool still_directory(const SharedDir& dir, const DirEntry& entry, const std::string& full,
                     FileStatus& status, HeldNotices& held) {
    std::string reason = NO_SUCH_PATH;
    if (!dir || !query_status_listed(*dir, entry.name, entry.attrib, status, &reason)) {
        hold_notice(held, full, reason);
        return false;
    }
    return status.is_directory;
}

// A directory already open on the walk's path in its tree is a link loop;
// one met before elsewhere is met_again. The caller holds the lock.
bool is_loop(Engine& engine, const EngineNode& node, bool first, const FileStatus& status,
             bool& met_again) {
    if (!status.known) {
        return false;
    }
    auto& seen = first ? engine.seen1 : engine.seen2;
    if (seen.insert(key_of(status.id)).second) {
        return false; // never met: no directory above can be it
    }
    for (const EngineNode* above = &node; above != nullptr; above = above->parent) {
        const FileStatus& above_status = first ? above->status1 : above->status2;
        if (above_status.known && same_file_id(above_status.id, status.id)) {
            return true;
        }
    }
    met_again = true;
    return false;
}

struct Judged {
    StepResult result;
    std::unique_ptr<HeldNotices> notices;
    NodePtr child;
    std::uint64_t bytes = 0;
};

HeldNotices& notices_of(Judged& judged) {
    if (!judged.notices) {
        judged.notices = std::make_unique<HeldNotices>();
    }
    return *judged.notices;
}

// Opens a file of a directory, trying again while handles are short.
bool open_entry(Engine& engine, const SharedDir& dir, const DirEntry& entry, FileHandle& file,
                HostError& error) {
    int tries = 0;
    for (;;) {
        if (!dir) {
            error.kind = HOST_FAILED;
            error.reason = NO_SUCH_PATH;
            return false;
        }
        if (open_file_at(*dir, entry.name, file, error)) {
            return true;
        }
        if (error.kind != HOST_SHORT_OF_HANDLES || !ease_shortage(engine, tries)) {
            return false;
        }
    }
}

void count_bytes(Engine& engine, std::uint64_t bytes) {
    if (bytes == 0 || engine.run->output.progress == nullptr) {
        return;
    }
    EngineLock lock(engine);
    engine.bytes_read += bytes;
}

// The progress line with the bytes read so far, drawn where it is due; on
// the printer's thread only.
void show_bytes(Engine& engine, ProgressLine& progress) {
    {
        EngineLock lock(engine);
        progress.bytes = engine.bytes_read;
    }
    progress_tick(progress);
}

// The canonical path of an entry, made only where a notice needs it.
std::string full_path(const Engine& engine, const EngineNode& node, bool first,
                      const DirEntry& entry) {
    return join_path(first ? node.path1 : node.path2, entry.name, engine.double_byte);
}

// Compares two open files; started, when given, holds the two as a batch
// opened and began them.
Verdict compare_opened(Engine& engine, const EngineNode& node, const DirEntry& entry1,
                       const DirEntry& entry2, FileHandle& file1, FileHandle& file2,
                       FileStart* started, HeldNotices& held, BufferSpace& buffers,
                       std::uint64_t& bytes) {
    bytes = static_cast<std::uint64_t>(file1.size + file2.size);
    Verdict verdict = VERDICT_UNREADABLE;
    bool decided = false;
    const std::int64_t PIECE_SIZE = engine.run->limits.piece_size;
    const std::int64_t PIECE_MIN_SIZE = engine.run->limits.piece_min_size;
    // The printer comparing a large pair itself draws its progress line
    // between its pieces, so that the bytes grow while the pair is read.
    ProgressLine* progress = &buffers == &engine.buffers ? engine.run->output.progress : nullptr;
    if ((workers_running(engine) || progress != nullptr) && file1.size >= PIECE_MIN_SIZE &&
        file2.size >= PIECE_MIN_SIZE) {
        // The equal start of a large pair, in pieces on several threads; the
        // one pass goes on from there and meets any difference, read error
        // or short read as it would have from the start.
        const std::int64_t common = std::min(file1.size, file2.size);
        const std::size_t count = static_cast<std::size_t>((common + PIECE_SIZE - 1) / PIECE_SIZE);
        std::vector<std::int64_t> reached(count);
        const unsigned char* printer_space =
            progress != nullptr ? buffers_of(buffers).one : nullptr;
        workers_run_pieces(engine, count, buffers, [&](std::size_t k, ReadBuffers mine) {
            std::int64_t start = static_cast<std::int64_t>(k) * PIECE_SIZE;
            std::int64_t end = std::min(start + PIECE_SIZE, common);
            std::uint64_t read = 0;
            reached[k] = equal_through(file1, file2, start, end, mine, &read);
            count_bytes(engine, read);
            if (mine.one == printer_space) {
                show_bytes(engine, *progress); // a piece of the printer's own
            }
        });
        std::int64_t equal = 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::int64_t end = std::min(static_cast<std::int64_t>(k + 1) * PIECE_SIZE, common);
            equal = reached[k];
            if (reached[k] < end) {
                break;
            }
        }
        if (equal == file1.size && equal == file2.size) {
            verdict = VERDICT_SAME;
            decided = true;
        }
        file1.position = equal;
        file2.position = equal;
        started = nullptr; // what a batch read is read again
    }
    if (!decided) {
        std::uint64_t read = 0;
        ReadFailure failure;
        verdict =
            started != nullptr
                ? compare_started_files(started[0], started[1], failure, buffers_of(buffers), &read)
                : compare_open_files(file1, file2, failure, buffers_of(buffers), &read);
        if (failure.side != 0) {
            hold_notice(held,
                        failure.side == 1 ? full_path(engine, node, true, entry1)
                                          : full_path(engine, node, false, entry2),
                        failure.reason);
        }
        count_bytes(engine, read);
    }
    return verdict;
}

Verdict compare_entries(Engine& engine, const EngineNode& node, const DirEntry& entry1,
                        const DirEntry& entry2, HeldNotices& held, BufferSpace& buffers,
                        std::uint64_t& bytes) {
    FileHandle file1;
    FileHandle file2;
    HostError error;
    if (!open_entry(engine, node.dir1, entry1, file1, error)) {
        hold_notice(held, full_path(engine, node, true, entry1), error.reason);
        return VERDICT_UNREADABLE;
    }
    if (!open_entry(engine, node.dir2, entry2, file2, error)) {
        hold_notice(held, full_path(engine, node, false, entry2), error.reason);
        close_file(file1);
        return VERDICT_UNREADABLE;
    }
    Verdict verdict =
        compare_opened(engine, node, entry1, entry2, file1, file2, nullptr, held, buffers, bytes);
    close_file(file1);
    close_file(file2);
    return verdict;
}

void judge_files(Engine& engine, const EngineNode& node, const DirEntry& entry1,
                 const DirEntry& entry2, Judged& judged, BufferSpace& buffers) {
    PairVerdict pair;
    if (!entry1.problem.empty() || !entry2.problem.empty()) {
        // The listing found no regular file here: opening a FIFO or a device
        // can block or have effects of its own, and a listed size means
        // nothing. Say so rather than judge.
        if (!entry1.problem.empty()) {
            hold_notice(notices_of(judged), full_path(engine, node, true, entry1), entry1.problem);
        }
        if (!entry2.problem.empty()) {
            hold_notice(notices_of(judged), full_path(engine, node, false, entry2), entry2.problem);
        }
        pair.verdict = VERDICT_UNREADABLE;
    } else if (engine.run->settings.full_compare) {
        HeldNotices held;
        pair.verdict = compare_entries(engine, node, entry1, entry2, held, buffers, judged.bytes);
        if (held.count > 0) {
            hold_all(notices_of(judged), held);
        }
    } else {
        pair.verdict = entry1.size != entry2.size ? VERDICT_DIFFERENT : VERDICT_SAME;
    }
    judged.result = pair;
}

// The figures of an open file; started, when given, holds it as a batch
// opened and began it.
void sum_opened(Engine& engine, const EngineNode& node, const DirEntry& entry, FileHandle& file,
                FileStart* started, FileFigures& figures, Judged& judged, BufferSpace& buffers) {
    judged.bytes = static_cast<std::uint64_t>(file.size);
    HeldNotices held;
    const std::int64_t PIECE_SIZE = engine.run->limits.piece_size;
    if (workers_running(engine) && file.size >= engine.run->limits.piece_min_size) {
        const std::size_t count =
            static_cast<std::size_t>((file.size + PIECE_SIZE - 1) / PIECE_SIZE);
        std::vector<FileChecksums> pieces(count);
        std::vector<std::string> failures(count);
        std::vector<char> failed(count, 0);
        workers_run_pieces(engine, count, buffers, [&](std::size_t k, ReadBuffers mine) {
            std::int64_t start = static_cast<std::int64_t>(k) * PIECE_SIZE;
            std::int64_t end = std::min(start + PIECE_SIZE, file.size);
            std::uint64_t read = 0;
            failed[k] = !sum_stretch(file, start, end, mine.one, pieces[k], failures[k], &read);
            count_bytes(engine, read);
        });
        // In file order, as one pass meets them: a read error is the
        // file's, and a short piece is the file's end.
        for (std::size_t k = 0; k < count; ++k) {
            if (failed[k]) {
                hold_notice(held, full_path(engine, node, true, entry), failures[k]);
                figures.sums = FileChecksums{};
                break;
            }
            append_checksums(figures.sums, pieces[k]);
            std::int64_t expected =
                std::min(PIECE_SIZE, file.size - static_cast<std::int64_t>(k) * PIECE_SIZE);
            if (pieces[k].raw_size < expected) {
                break;
            }
        }
    } else {
        std::uint64_t read = 0;
        std::string reason;
        unsigned char* buffer = buffers_of(buffers).one;
        bool summed = started != nullptr
                          ? started_file_checksums(*started, buffer, figures.sums, reason, &read)
                          : file_checksums(file, buffer, figures.sums, reason, &read);
        if (!summed) {
            hold_notice(held, full_path(engine, node, true, entry), reason);
        }
        count_bytes(engine, read);
    }
    if (held.count > 0) {
        hold_all(notices_of(judged), held);
    }
}

void sum_file(Engine& engine, const EngineNode& node, const DirEntry& entry, Judged& judged,
              BufferSpace& buffers) {
    FileFigures figures;
    if (!entry.problem.empty()) {
        const std::string full = full_path(engine, node, true, entry);
        // Never opened: a FIFO or a device may block or act on an open.
        hold_notice(notices_of(judged), full, entry.problem);
    } else if (engine.run->settings.full_compare) {
        FileHandle file;
        HostError error;
        if (!open_entry(engine, node.dir1, entry, file, error)) {
            hold_notice(notices_of(judged), full_path(engine, node, true, entry), error.reason);
        } else {
            sum_opened(engine, node, entry, file, nullptr, figures, judged, buffers);
            close_file(file);
        }
    }
    judged.result = figures;
}

NodePtr make_child(const NodePtr& node, const DirEntry* entry1, const DirEntry* entry2,
                   std::string full1, std::string full2, const FileStatus& status1,
                   const FileStatus& status2) {
    auto child = std::make_shared<EngineNode>();
    child->parent = node.get();
    child->depth = node->depth + 1;
    child->entry1 = entry1;
    child->entry2 = entry2;
    child->path1 = std::move(full1);
    child->path2 = std::move(full2);
    child->status1 = status1;
    child->status2 = status2;
    return child; // mark_loops tells whether it is a loop
}

// Whether each child directory of a chunk is one of its own ancestors; the
// caller holds the lock.
void mark_loops(Engine& engine, const EngineNode& node, std::vector<Job>& children) {
    for (Job& job : children) {
        EngineNode& child = *job.node;
        child.loop1 = is_loop(engine, node, true, child.status1, child.met_again);
        child.loop2 =
            child.entry2 != nullptr && is_loop(engine, node, false, child.status2, child.met_again);
    }
}

void judge_entry(Engine& engine, const NodePtr& node_ptr, const EntryWork& work, Judged& judged,
                 BufferSpace& buffers) {
    EngineNode& node = *node_ptr;
    const Settings& settings = engine.run->settings;
    const DirEntry* entry1 = work.index1 != NO_INDEX ? &node.listing1.items[work.index1] : nullptr;
    const DirEntry* entry2 = work.index2 != NO_INDEX ? &node.listing2.items[work.index2] : nullptr;
    if (engine.listing_run) {
        if ((entry1->attrib & ATTR_DIR) == 0) {
            sum_file(engine, node, *entry1, judged, buffers);
            return;
        }
        std::string full = join_path(node.path1, entry1->name, engine.double_byte);
        FileStatus status;
        if (still_directory(node.dir1, *entry1, full, status, notices_of(judged))) {
            judged.child = make_child(node_ptr, entry1, nullptr, std::move(full), std::string(),
                                      status, FileStatus{});
        } else {
            judged.result = EntryKind{false};
        }
        return;
    }
    if (entry1 == nullptr || entry2 == nullptr) {
        if (settings.show_one_sided) {
            const SharedDir& dir = entry1 != nullptr ? node.dir1 : node.dir2;
            const DirEntry& entry = entry1 != nullptr ? *entry1 : *entry2;
            FileStatus status;
            judged.result =
                EntryKind{dir && query_status_listed(*dir, entry.name, entry.attrib, status) &&
                          status.is_directory};
        }
        return;
    }
    if ((entry1->attrib & ATTR_DIR) == 0) {
        judge_files(engine, node, *entry1, *entry2, judged, buffers);
        return;
    }
    // Paired entries were listed as directories; whether they still are
    // decides between a level, a file pair and the mismatch line.
    std::string full1 = join_path(node.path1, entry1->name, engine.double_byte);
    std::string full2 = join_path(node.path2, entry2->name, engine.double_byte);
    FileStatus status1, status2;
    HeldNotices held;
    bool is_dir1 = still_directory(node.dir1, *entry1, full1, status1, held);
    bool is_dir2 = still_directory(node.dir2, *entry2, full2, status2, held);
    if (held.count > 0) {
        hold_all(notices_of(judged), held);
    }
    if (is_dir1 && is_dir2) {
        judged.child = make_child(node_ptr, entry1, entry2, std::move(full1), std::move(full2),
                                  status1, status2);
    } else if (!is_dir1 && !is_dir2) {
        if (held.count == 0) {
            judge_files(engine, node, *entry1, *entry2, judged, buffers);
        } else {
            judged.result = PairVerdict{VERDICT_UNREADABLE};
        }
    } else {
        judged.result = KindMismatch{is_dir1, is_dir2,
                                     std::make_shared<const MismatchPaths>(
                                         MismatchPaths{std::move(full1), std::move(full2)})};
    }
}

// Batches: the files of a chunk that are read from their start are opened
// and begun together (open_file_starts), so that the host can keep their
// opens and first reads in flight at once; each is then judged as it would
// be alone.

// The space a batch reads its files' starts into.
constexpr std::size_t BATCH_SPACE = 4 * READ_SIZE;

// Whether judge_entry would open the entry's file (pair) and read it from
// the start.
bool reads_files(const Engine& engine, const EngineNode& node, const EntryWork& work) {
    if (!engine.run->settings.full_compare || work.index1 == NO_INDEX || !node.dir1) {
        return false;
    }
    const DirEntry& entry1 = node.listing1.items[work.index1];
    if ((entry1.attrib & ATTR_DIR) != 0 || !entry1.problem.empty()) {
        return false;
    }
    if (engine.listing_run) {
        return true;
    }
    if (work.index2 == NO_INDEX || !node.dir2) {
        return false;
    }
    const DirEntry& entry2 = node.listing2.items[work.index2];
    return (entry2.attrib & ATTR_DIR) == 0 && entry2.problem.empty();
}

// Handles for a batch beyond the two files every reader may hold: as many
// of wanted as the budget has room for, given back with give_back_reserved.
std::size_t reserve_batch_handles(Engine& engine, std::size_t wanted) {
    EngineLock lock(engine);
    const std::size_t budget = engine.run->limits.handle_budget;
    const std::size_t taken = engine.handles_open + engine.handles_reserved;
    const std::size_t got = taken < budget ? std::min(wanted, budget - taken) : 0;
    engine.handles_reserved += got;
    return got;
}

void close_starts(std::vector<FileStart>& starts) {
    for (FileStart& start : starts) {
        close_file(start.file);
    }
}

bool short_of_handles(const FileStart& start) {
    return !start.opened && start.error.kind == HOST_SHORT_OF_HANDLES;
}

// Judges an entry from its files as the batch left them, as judge_files or
// sum_file would; false when a file could not be opened for want of
// handles, for judge_entry to try again as a lone open does.
bool judge_started(Engine& engine, const EngineNode& node, const EntryWork& work,
                   FileStart* started, Judged& judged, BufferSpace& buffers) {
    const DirEntry& entry1 = node.listing1.items[work.index1];
    if (engine.listing_run) {
        if (short_of_handles(started[0])) {
            return false;
        }
        FileFigures figures;
        if (!started[0].opened) {
            hold_notice(notices_of(judged), full_path(engine, node, true, entry1),
                        started[0].error.reason);
        } else {
            sum_opened(engine, node, entry1, started[0].file, started, figures, judged, buffers);
        }
        judged.result = figures;
        return true;
    }
    const DirEntry& entry2 = node.listing2.items[work.index2];
    // The second is judged only once the first has opened, as alone.
    if (short_of_handles(started[0]) || (started[0].opened && short_of_handles(started[1]))) {
        return false;
    }
    HeldNotices held;
    PairVerdict pair;
    if (!started[0].opened) {
        hold_notice(held, full_path(engine, node, true, entry1), started[0].error.reason);
    } else if (!started[1].opened) {
        hold_notice(held, full_path(engine, node, false, entry2), started[1].error.reason);
    } else {
        pair.verdict = compare_opened(engine, node, entry1, entry2, started[0].file,
                                      started[1].file, started, held, buffers, judged.bytes);
    }
    if (held.count > 0) {
        hold_all(notices_of(judged), held);
    }
    judged.result = pair;
    return true;
}

// Judges the entries of a chunk that read files, in batches; done marks
// those judged. Returns the handles it reserved (one lock for the chunk),
// for the chunk's commit to give back.
std::size_t judge_batched(Engine& engine, EngineNode& node, std::size_t begin,
                          std::vector<Judged>& judged, std::vector<char>& done,
                          BufferSpace& buffers) {
    const std::size_t sides = engine.listing_run ? 1 : 2;
    const std::size_t batch_files = engine.run->limits.batch_files;
    if (batch_files < 4) {
        return 0;
    }
    std::vector<std::size_t> reading; // of the chunk's entries
    for (std::size_t k = 0; k < judged.size(); ++k) {
        if (reads_files(engine, node, node.entries[begin + k])) {
            reading.push_back(k);
        }
    }
    // A reader's batches are set up for a chunk that reads enough files to
    // pay for them; a few are opened sooner one after another.
    const std::size_t fewest = buffers.batch ? 2 : engine.run->limits.batch_start_files;
    if (reading.size() < std::max<std::size_t>(fewest, 2) ||
        !start_file_batches(buffers.batch, BATCH_SPACE)) {
        return 0; // nothing to overlap
    }
    std::span<unsigned char> space = file_batch_space(buffers.batch);
    std::vector<FileStart> starts;
    starts.reserve(batch_files);
    const std::size_t extra =
        reserve_batch_handles(engine, std::min(batch_files, reading.size() * sides) - 2);
    const std::size_t most = std::min(batch_files / sides, (extra + 2) / sides);
    for (std::size_t at = 0; at < reading.size() && most >= 2;) {
        const std::size_t count = std::min(reading.size() - at, most);
        starts.assign(count * sides, FileStart{});
        for (std::size_t j = 0; j < count; ++j) {
            const EntryWork& work = node.entries[begin + reading[at + j]];
            starts[j * sides].dir = node.dir1.get();
            starts[j * sides].name = node.listing1.items[work.index1].name.c_str();
            if (sides == 2) {
                starts[j * 2 + 1].dir = node.dir2.get();
                starts[j * 2 + 1].name = node.listing2.items[work.index2].name.c_str();
            }
        }
        VEMRO_TRY {
            if (!open_file_starts(buffers.batch, starts, space, READ_SIZE)) {
                break; // the host has no batches: one file after another
            }
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t k = reading[at + j];
                done[k] = judge_started(engine, node, node.entries[begin + k], &starts[j * sides],
                                        judged[k], buffers);
            }
        }
        VEMRO_CATCH(...) {
            close_starts(starts);
            // A batch cut short may leave its ring mid-way: the thread's
            // batches are given up whole and begin anew when next wanted.
            buffers.batch.reset();
            give_back_reserved(engine, extra);
            VEMRO_RETHROW();
        }
        close_starts(starts);
        at += count;
    }
    return extra;
}

void judge_chunk(Engine& engine, const NodePtr& node_ptr, std::size_t chunk, BufferSpace& buffers) {
    EngineNode& node = *node_ptr;
    std::size_t begin = chunk * CHUNK_ENTRIES;
    std::size_t end = std::min(begin + CHUNK_ENTRIES, node.entries.size());
    std::vector<Judged> judged(end - begin);
    std::vector<char> done(end - begin, 0);
    const std::size_t batch_handles = judge_batched(engine, node, begin, judged, done, buffers);
    std::vector<Job> children;
    std::uint64_t bytes = 0;
    VEMRO_TRY {
        for (std::size_t k = begin; k < end; ++k) {
            Judged& one = judged[k - begin];
            if (!done[k - begin]) {
                judge_entry(engine, node_ptr, node.entries[k], one, buffers);
            }
            bytes += one.bytes;
            if (one.child) {
                children.push_back(Job{one.child, NO_INDEX});
            }
        }
    }
    VEMRO_CATCH(...) {
        give_back_reserved(engine, batch_handles);
        VEMRO_RETHROW();
    }

    DroppedDirs dropped(engine);
    bool handles_short = false;
    VEMRO_TRY {
        EngineLock lock(engine);
        // What the commit stores into is made first: nothing after it throws,
        // and the job is done once it is committed.
        workers_reserve(engine, children.size());
        engine.parked.reserve(engine.parked.size() + 1);
        mark_loops(engine, node, children);
        // Others wait for handles only where the budget is spent.
        handles_short = batch_handles > 0 && engine.handles_open + engine.handles_reserved + 2 >
                                                 engine.run->limits.handle_budget;
        engine.handles_reserved -= std::min(batch_handles, engine.handles_reserved);
        for (std::size_t k = begin; k < end; ++k) {
            EntryWork& work = node.entries[k];
            Judged& one = judged[k - begin];
            work.result = std::move(one.result);
            work.notices = std::move(one.notices);
            work.child = std::move(one.child);
            if (work.child) {
                work.child->number = ++engine.jobs_made;
                work.child->order = node.first_child_order + k;
            }
        }
        node.children_waiting += children.size();
        node.chunks[chunk].bytes = bytes;
        engine.bytes_ahead += bytes;
        if (--node.chunks_left == 0) {
            // Every entry is judged: the children have their own paths.
            std::string().swap(node.path1);
            std::string().swap(node.path2);
        }
        let_go_handles(engine, node, dropped);
        workers_push_many(engine, children);
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        give_back_reserved(engine, batch_handles);
        VEMRO_RETHROW();
    }
    close_dropped(dropped);
    if (handles_short) {
        workers_handle_released(engine);
    }
}

// Runs a job the caller needs done, unless someone else runs it; returns
// when it is done.
void run_or_await(Engine& engine, const Job& job) {
    JobPhase& phase = job_phase(job);
    for (;;) {
        bool memory_short = false;
        {
            EngineLock lock(engine);
            memory_short = engine.memory_short;
        }
        if (memory_short && workers_running(engine)) {
            // Memory ran out on a worker: the printer goes on alone, which
            // needs the least, and runs again what did not get done.
            workers_stop(engine);
        }
        if (claim_job(phase)) {
            VEMRO_TRY {
                run_job(engine, job, engine.buffers, nullptr);
            }
            VEMRO_CATCH(const std::bad_alloc&) {
                if (!workers_running(engine)) {
                    VEMRO_RETHROW();
                }
                phase = JOB_PENDING;
                EngineLock lock(engine);
                engine.memory_short = true;
                continue;
            }
            workers_job_done(engine, phase);
            return;
        }
        if (phase == JOB_DONE) {
            return;
        }
        workers_await(engine, phase);
    }
}

void release_node(Engine& engine, EngineNode& node) {
    DroppedDirs dropped(engine);
    {
        EngineLock lock(engine);
        if (node.counted) {
            engine.entries_held -= node.listing1.count + node.listing2.count;
            node.counted = false;
        }
        unpark(engine, node);
        take_handles(node, dropped);
    }
    close_dropped(dropped);
    workers_handle_released(engine); // the read-ahead window has room again
    // Its children are done and gone: the names they pointed at may go too.
    node.entries = std::vector<EntryWork>();
    node.listing1 = Listing{};
    node.listing2 = Listing{};
}

// Claims a job to drop it, or waits for whoever runs it; true when it ran.
bool drop_job(Engine& engine, JobPhase& phase) {
    for (;;) {
        if (claim_job(phase)) {
            workers_job_done(engine, phase);
            return false;
        }
        if (phase == JOB_DONE) {
            return true;
        }
        workers_await(engine, phase);
    }
}

// Takes apart a directory read ahead that the walk will not enter, with all
// read ahead below it: jobs not yet run are dropped, those running awaited,
// and the directories let go from the bottom up. True when its listing ran.
bool drop_read_ahead(Engine& engine, const NodePtr& dropped) {
    std::vector<NodePtr> nodes{dropped};
    bool listed = false;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        EngineNode& node = *nodes[k];
        const bool ran = drop_job(engine, node.phase);
        listed = listed || (k == 0 && ran);
        std::uint64_t bytes = 0;
        for (std::size_t c = 0; c < node.chunk_count; ++c) {
            drop_job(engine, node.chunks[c].phase);
            bytes += node.chunks[c].bytes;
        }
        {
            EngineLock lock(engine);
            engine.bytes_ahead -= std::min(engine.bytes_ahead, bytes);
        }
        for (EntryWork& work : node.entries) {
            if (work.child) {
                nodes.push_back(std::move(work.child));
            }
        }
    }
    for (std::size_t k = nodes.size(); k > 0; --k) {
        release_node(engine, *nodes[k - 1]);
    }
    return listed;
}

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
    fresh->order = child->order;
    {
        EngineLock lock(engine);
        fresh->number = ++engine.jobs_made;
    }
    work.child.reset();
    if (drop_read_ahead(engine, child)) {
        EngineLock lock(engine);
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

} // namespace

JobPhase& job_phase(const Job& job) {
    return job.chunk == NO_INDEX ? job.node->phase : job.node->chunks[job.chunk].phase;
}

bool claim_job(JobPhase& phase) {
#if VEMRO_WITH_THREADS
    int expected = JOB_PENDING;
    return phase.compare_exchange_strong(expected, JOB_RUNNING);
#else
    if (phase != JOB_PENDING) {
        return false;
    }
    phase = JOB_RUNNING;
    return true;
#endif
}

bool run_job(Engine& engine, const Job& job, BufferSpace& buffers, Reservation* reservation) {
    EngineNode& node = *job.node;
    if (engine.run->limits.before_job != nullptr) {
        engine.run->limits.before_job(job.chunk == NO_INDEX ? node.number
                                                            : node.chunks[job.chunk].number);
    }
    if (job.chunk == NO_INDEX) {
        return list_node(engine, job.node, reservation);
    }
    judge_chunk(engine, job.node, job.chunk, buffers);
    return true;
}

bool may_list_ahead(Engine& engine, EngineNode& node, Reservation& reservation) {
    const EngineLimits& limits = engine.run->limits;
    std::size_t sides = engine.listing_run ? 1 : 2;
    std::size_t used = engine.entries_held + engine.quotas_taken;
    if (node.too_large_ahead || used >= limits.window_entries ||
        engine.bytes_ahead >= limits.window_bytes) {
        return false;
    }
    if (engine.handles_open + engine.handles_reserved + sides > limits.handle_budget) {
        return false;
    }
    engine.handles_reserved += sides;
    reservation.handles = sides;
    // An equal quota of the window for each worker there is now, so that
    // listings read at once stay within twice the window, and workers added
    // while the others are blocked each get listings too; a directory larger
    // than its quota is left to the printer.
    const unsigned sharers = std::max({limits.threads, workers_count(engine), 1u});
    reservation.quota = std::max<std::size_t>(limits.window_entries / sharers, 1);
    engine.quotas_taken += reservation.quota;
    return true;
}

ReadBuffers buffers_of(BufferSpace& space) {
    if (!space.space) {
        // Page-aligned: the kernel copies into such buffers fastest.
        constexpr std::size_t PAGE = 4096;
        space.space.reset(new unsigned char[2 * READ_SIZE + PAGE]);
        auto address = reinterpret_cast<std::uintptr_t>(space.space.get());
        unsigned char* aligned = space.space.get() + (PAGE - address % PAGE) % PAGE;
        space.buffers = ReadBuffers{aligned, aligned + READ_SIZE};
    }
    return space.buffers;
}

void engine_start(Engine& engine, RunState& run, const std::string& path1,
                  const std::string& path2) {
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
    if (top->status1.known) {
        engine.seen1.insert(key_of(top->status1.id));
    }
    if (!engine.listing_run) {
        is_directory(path2, top->status2);
        if (top->status2.known) {
            engine.seen2.insert(key_of(top->status2.id));
        }
    }
    top->number = ++engine.jobs_made;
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
    if (run.settings.full_compare && run.limits.batch_files >= 4) {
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

bool engine_next(Engine& engine, Step& step) {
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
        run_or_await(engine, Job{engine.top, NO_INDEX});
        note_walked(engine, *engine.top);
        engine.path.push_back(WalkLevel{engine.top, 0});
        step.kind = STEP_ENTER;
        step.entry1 = engine.top->entry1;
        step.entry2 = engine.top->entry2;
        step.notices = &engine.top->held;
        step.result = &engine.no_result;
        count_step(engine);
        return true;
    }
    if (engine.path.empty()) {
        return false;
    }
    WalkLevel& at = engine.path.back();
    EngineNode& node = *at.node;
    long level = static_cast<long>(engine.path.size()) - 1;
    if (at.next >= node.entries.size()) {
        release_node(engine, node);
        engine.path.pop_back();
        step.kind = STEP_LEAVE;
        step.level = level;
        step.result = &engine.no_result;
        step.notices = &engine.no_notices;
        if (progress != nullptr && !engine.path.empty()) {
            progress_leave(*progress);
        }
        return true;
    }
    std::size_t chunk = at.next / CHUNK_ENTRIES;
    if (at.next % CHUNK_ENTRIES == 0) {
        run_or_await(engine, Job{at.node, static_cast<std::uint32_t>(chunk)});
        EngineLock lock(engine);
        engine.bytes_ahead -= std::min(engine.bytes_ahead, node.chunks[chunk].bytes);
    }
    EntryWork& work = node.entries[at.next++];
    if (work.child) {
        // The walk's path holds it from here on, so that it goes once left,
        // not when its parent does.
        // Its entry holds it until then: memory that runs out on the way
        // must not let it go while workers read below it.
        NodePtr child = enter_once(engine, at.node, work);
        run_or_await(engine, Job{child, NO_INDEX});
        note_walked(engine, *child);
        engine.path.push_back(WalkLevel{child, 0});
        work.child.reset();
        step.kind = STEP_ENTER;
        step.level = level + 1;
        step.entry1 = child->entry1;
        step.entry2 = child->entry2;
        step.notices = &child->held;
        step.result = &engine.no_result;
        if (progress != nullptr) {
            progress_enter(*progress, child->entry1->name);
        }
        count_step(engine);
        return true;
    }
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
    count_step(engine);
    return true;
}

void engine_stop(Engine& engine) {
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
}
