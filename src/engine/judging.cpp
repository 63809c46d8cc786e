// Judging a run of entries: the verdict on a file pair, the kind of a
// one-sided entry, the figures of a file, whether a directory listed still is
// one and is entered; files read from their start opened and begun in
// batches; large files in pieces on several threads. The run's results are
// committed under the lock with the listing jobs of the directories it found.
#include <algorithm>
#include <new>
#include <span>

#include "engine/engine_internal.h"
#include "engine/handles.h"
#include "host/exceptions.h"
#include "host/host.h"
#include "paths/paths.h"

namespace {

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
// one met before elsewhere is met_again.
bool is_loop(Engine& engine, const EngineNode& node, bool first, const FileStatus& status,
             bool& met_again) VEMRO_REQUIRES(engine.shared.mutex) {
    if (!status.known) {
        return false;
    }
    auto& seen = first ? engine.shared.seen1 : engine.shared.seen2;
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
    if (bytes != 0 && engine.run->output.progress != nullptr) {
        engine.bytes_read += bytes;
    }
}

} // namespace

// The progress line with the bytes read so far, drawn where it is due; on
// the printer's thread only.
void show_bytes(Engine& engine, ProgressLine& progress) {
    progress.bytes = engine.bytes_read;
    progress_tick(progress);
}

namespace {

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

} // namespace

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

namespace {

// Whether each child directory of a chunk is one of its own ancestors.
void mark_loops(Engine& engine, const EngineNode& node, std::vector<Job>& children)
    VEMRO_REQUIRES(engine.shared.mutex) {
    for (Job& job : children) {
        EngineNode& child = *job.node;
        child.loop1 = is_loop(engine, node, true, child.status1, child.met_again);
        child.loop2 =
            child.entry2 != nullptr && is_loop(engine, node, false, child.status2, child.met_again);
    }
}

// An entry of a listing: a file's figures, or a directory to enter.
void judge_listed(Engine& engine, const NodePtr& node_ptr, const DirEntry& entry, Judged& judged,
                  BufferSpace& buffers) {
    EngineNode& node = *node_ptr;
    if ((entry.attrib & ATTR_DIR) == 0) {
        sum_file(engine, node, entry, judged, buffers);
        return;
    }
    std::string full = join_path(node.path1, entry.name, engine.double_byte);
    FileStatus status;
    if (still_directory(node.dir1, entry, full, status, notices_of(judged))) {
        judged.child = make_child(node_ptr, &entry, nullptr, std::move(full), std::string(), status,
                                  FileStatus{});
    } else {
        judged.result = EntryKind{false};
    }
}

// An entry of one tree only: whether it is a directory, when the report
// shows such entries.
void judge_one_sided(Engine& engine, const EngineNode& node, const DirEntry* entry1,
                     const DirEntry* entry2, Judged& judged) {
    if (!engine.run->settings.show_one_sided) {
        return;
    }
    const SharedDir& dir = entry1 != nullptr ? node.dir1 : node.dir2;
    const DirEntry& entry = entry1 != nullptr ? *entry1 : *entry2;
    FileStatus status;
    judged.result = EntryKind{dir && query_status_listed(*dir, entry.name, entry.attrib, status) &&
                              status.is_directory};
}

// Paired entries listed as directories: whether they still are decides
// between a level, a file pair and the mismatch line.
void judge_directory_pair(Engine& engine, const NodePtr& node_ptr, const DirEntry& entry1,
                          const DirEntry& entry2, Judged& judged, BufferSpace& buffers) {
    EngineNode& node = *node_ptr;
    std::string full1 = join_path(node.path1, entry1.name, engine.double_byte);
    std::string full2 = join_path(node.path2, entry2.name, engine.double_byte);
    FileStatus status1, status2;
    HeldNotices held;
    bool is_dir1 = still_directory(node.dir1, entry1, full1, status1, held);
    bool is_dir2 = still_directory(node.dir2, entry2, full2, status2, held);
    if (held.count > 0) {
        hold_all(notices_of(judged), held);
    }
    if (is_dir1 && is_dir2) {
        judged.child = make_child(node_ptr, &entry1, &entry2, std::move(full1), std::move(full2),
                                  status1, status2);
    } else if (!is_dir1 && !is_dir2) {
        if (held.count == 0) {
            judge_files(engine, node, entry1, entry2, judged, buffers);
        } else {
            judged.result = PairVerdict{VERDICT_UNREADABLE};
        }
    } else {
        judged.result = KindMismatch{is_dir1, is_dir2,
                                     std::make_shared<const MismatchPaths>(
                                         MismatchPaths{std::move(full1), std::move(full2)})};
    }
}

void judge_entry(Engine& engine, const NodePtr& node_ptr, const EntryWork& work, Judged& judged,
                 BufferSpace& buffers) {
    const EngineNode& node = *node_ptr;
    const DirEntry* entry1 = work.index1 != NO_INDEX ? &node.listing1.items[work.index1] : nullptr;
    const DirEntry* entry2 = work.index2 != NO_INDEX ? &node.listing2.items[work.index2] : nullptr;
    if (engine.listing_run) {
        judge_listed(engine, node_ptr, *entry1, judged, buffers);
    } else if (entry1 == nullptr || entry2 == nullptr) {
        judge_one_sided(engine, node, entry1, entry2, judged);
    } else if ((entry1->attrib & ATTR_DIR) == 0) {
        judge_files(engine, node, *entry1, *entry2, judged, buffers);
    } else {
        judge_directory_pair(engine, node_ptr, *entry1, *entry2, judged, buffers);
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
    EngineLock lock(engine.shared.mutex);
    const std::size_t budget = engine.run->limits.handle_budget;
    const std::size_t taken = engine.shared.handles_open + engine.shared.handles_reserved;
    const std::size_t got = taken < budget ? std::min(wanted, budget - taken) : 0;
    engine.shared.handles_reserved += got;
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
    if (!batches_wanted(*engine.run)) {
        return 0;
    }
    std::vector<std::size_t> reading; // of the chunk's entries
    for (std::size_t k = 0; k < judged.size(); ++k) {
        if (reads_files(engine, node, node.entries[begin + k])) {
            reading.push_back(k);
        }
    }
    if (reading.size() < 2 || !start_file_batches(buffers.batch, BATCH_SPACE)) {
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

// The entries of a chunk that were not judged in batches; the listing jobs
// of the directories found go into children.
std::uint64_t judge_rest(Engine& engine, const NodePtr& node_ptr, std::size_t begin,
                         std::vector<Judged>& judged, const std::vector<char>& done,
                         std::vector<Job>& children, BufferSpace& buffers) {
    EngineNode& node = *node_ptr;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < judged.size(); ++k) {
        Judged& one = judged[k];
        if (!done[k]) {
            judge_entry(engine, node_ptr, node.entries[begin + k], one, buffers);
        }
        bytes += one.bytes;
        if (one.child) {
            one.child->place = node.place;
            if (node.depth < PLACE_LEVELS) {
                one.child->place[node.depth] = static_cast<std::uint32_t>(begin + k);
            }
            children.push_back(Job{one.child, NO_INDEX});
        }
    }
    return bytes;
}

// Stores a chunk's results into its entries and hands its children to the
// workers, under one lock; what the commit stores into is made first, so
// that nothing after it throws and the job is done once it is committed.
// Whoever it wakes (for a handle when they were short) is woken once the
// lock is let go.
void commit_chunk(Engine& engine, EngineNode& node, std::size_t chunk, std::size_t begin,
                  std::vector<Judged>& judged, std::vector<Job>& children, std::uint64_t bytes,
                  std::size_t batch_handles, DroppedDirs& dropped, WorkerTurn* turn) {
    EngineLock lock(engine.shared.mutex);
    workers_reserve(engine, children.size());
    engine.shared.parked.reserve(engine.shared.parked.size() + 1);
    mark_loops(engine, node, children);
    // Others wait for handles only where the budget is spent.
    const bool handles_short =
        batch_handles > 0 && engine.shared.handles_open + engine.shared.handles_reserved + 2 >
                                 engine.run->limits.handle_budget;
    engine.shared.handles_reserved -= std::min(batch_handles, engine.shared.handles_reserved);
    for (std::size_t k = 0; k < judged.size(); ++k) {
        EntryWork& work = node.entries[begin + k];
        Judged& one = judged[k];
        work.result = std::move(one.result);
        work.notices = std::move(one.notices);
        work.child = std::move(one.child);
        if (work.child) {
            work.child->number = ++engine.shared.jobs_made;
            work.child->order = node.first_child_order + begin + k;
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
    Wakes wakes;
    if (handles_short) {
        workers_room_made(engine, wakes);
    }
    workers_commit(engine, children, node.chunks[chunk].phase, turn, wakes);
    lock.unlock();
    workers_wake(engine, wakes);
}

} // namespace

void judge_chunk(Engine& engine, const NodePtr& node_ptr, std::size_t chunk, BufferSpace& buffers,
                 WorkerTurn* turn) {
    EngineNode& node = *node_ptr;
    const std::size_t begin = chunk * CHUNK_ENTRIES;
    const std::size_t end = std::min(begin + CHUNK_ENTRIES, node.entries.size());
    std::vector<Judged> judged(end - begin);
    std::vector<char> done(end - begin, 0);
    const std::size_t batch_handles = judge_batched(engine, node, begin, judged, done, buffers);
    std::vector<Job> children;
    std::uint64_t bytes = 0;
    DroppedDirs dropped(engine, turn);
    VEMRO_TRY {
        bytes = judge_rest(engine, node_ptr, begin, judged, done, children, buffers);
        commit_chunk(engine, node, chunk, begin, judged, children, bytes, batch_handles, dropped,
                     turn);
    }
    VEMRO_CATCH(...) {
        give_back_reserved(engine, batch_handles);
        VEMRO_RETHROW();
    }
    close_dropped(dropped);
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

bool batches_wanted(const RunState& run) {
    return run.settings.full_compare && run.limits.batch_files >= 4;
}

void ready_to_read(const Engine& engine, BufferSpace& space) {
    buffers_of(space);
    if (batches_wanted(*engine.run)) {
        start_file_batches(space.batch, BATCH_SPACE);
    }
}
