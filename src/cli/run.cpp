#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "compare/compare_report.h"
#include "host/exceptions.h"
#include "host/host.h"
#include "listing/listing_report.h"
#include "paths/paths.h"

namespace {

const char* USAGE = "vemro v1.9\n"
                    "usage: vemro <option> dir1 dir2\n"
                    "\toption: /a (show all), /s (show same), /f (fast), /v (verbose)\n";

// Applies an option; false when the argument is no option (and so a path).
bool apply_option(Settings& settings, std::string_view arg) {
    if (same_ascii_nocase(arg, "/a")) {
        settings.show_same = true;
    } else if (same_ascii_nocase(arg, "/s")) {
        settings.show_one_sided = false;
        settings.show_same = true;
    } else if (same_ascii_nocase(arg, "/f")) {
        settings.full_compare = false;
    } else if (same_ascii_nocase(arg, "/v")) {
        settings.verbose = true;
    } else {
        return false;
    }
    return true;
}

// Two paths name the same directory when the host says they are one; a drive
// root the host does not have is only itself.
bool same_directory(const std::string& path1, const std::string& path2) {
    FileStatus status1;
    FileStatus status2;
    if (query_status(path1, status1) && query_status(path2, status2)) {
        return same_file_id(status1.id, status2.id);
    }
    return same_ascii_nocase(path1, path2);
}

int illegal_path(RunState& run, const char* typed) {
    std::fprintf(run.output.err, "illegal path: %s\n", typed);
    return 2;
}

int exit_status(RunState& run) {
    if (!finish_report(run.output) || run.output.notice_count > 0) {
        return 2;
    }
    return run.output.difference_count > 0 ? 1 : 0;
}

constexpr unsigned MOST_THREADS = 256;

// VEMRO_THREADS: a whole number from 1 to MOST_THREADS, in decimal digits
// alone.
bool parse_thread_count(const char* setting, unsigned& count) {
    unsigned value = 0;
    if (*setting == '\0') {
        return false;
    }
    for (const char* at = setting; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(*at - '0');
        if (value > MOST_THREADS) {
            return false;
        }
    }
    if (value == 0) {
        return false;
    }
    count = value;
    return true;
}

// Readers pay beyond the cores while they wait on a disk: on the benchmark a
// cold tree went fastest with 16 on 15 cores, and with 8 on 2. Each reader
// holds a few handles (two files and a directory search) and the walk needs
// a few directories open for each, so a low limit of open files takes readers
// away first, down to the walk alone.
void choose_threads(RunState& run, const char* setting) {
    const std::size_t limit = host_handle_limit();
    unsigned threads = std::clamp(2 * host_cpu_count(), 8u, 16u);
    bool invalid = false;
    if (setting != nullptr && *setting != '\0') {
        invalid = !parse_thread_count(setting, threads);
    }
    std::size_t by_handles = limit > 18 ? (limit - 18) / 5 : 1;
    run.limits.threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, by_handles)));
    // Workers blocked on a disk cost no core: up to four times as many may
    // join while the walk waits on them; a count set by VEMRO_THREADS stays.
    const bool chosen = setting != nullptr && *setting != '\0' && !invalid;
    run.limits.most_threads = chosen ? run.limits.threads
                                     : static_cast<unsigned>(std::min<std::size_t>(
                                           std::max(4 * run.limits.threads, 64u), by_handles));
    run.limits.most_threads = std::max(run.limits.most_threads, run.limits.threads);
    const std::size_t others = 11 + 3 * (std::size_t{run.limits.most_threads} + 1);
    run.limits.handle_budget =
        std::clamp<std::size_t>(limit > others ? limit - others : 0, 4, 1024);
    if (invalid) {
        std::fprintf(run.output.err,
                     "VEMRO_THREADS=%s is not a number from 1 to %u: %u threads used\n", setting,
                     MOST_THREADS, run.limits.threads);
    }
}

// On a terminal, the walk shows its progress; the line is gone before
// anything else reaches err.
void start_progress(RunState& run, ProgressLine& progress) {
    if (!host_is_terminal(run.output.err)) {
        return;
    }
    progress_begin(progress, run.output.err, run.output.progress_delay,
                   run.output.progress_interval);
    run.output.progress = &progress;
}

void stop_progress(RunState& run) {
    if (run.output.progress != nullptr) {
        progress_clear(*run.output.progress);
        run.output.progress = nullptr;
    }
}

// The walk, with "malloc error" where even the walk alone finds no memory.
bool walk(RunState& run, const std::string& path1, const std::string& path2) {
    ProgressLine progress;
    start_progress(run, progress);
    bool done = true;
    VEMRO_TRY {
        if (path2.empty()) {
            list_tree(run, path1);
        } else {
            compare_trees(run, path1, path2);
        }
    }
    VEMRO_CATCH(const std::bad_alloc&) {
        done = false;
    }
    stop_progress(run);
    if (!done) {
        std::fflush(run.output.out);
        std::fputs("malloc error\n", run.output.err);
    }
    return done;
}

} // namespace

int run_vemro(int argc, char** argv, std::FILE* out, std::FILE* err, const char* threads_setting) {
    RunState run;
    run.output.out = out;
    run.output.err = err;
    return run_vemro(argc, argv, run, threads_setting);
}

int run_vemro(int argc, char** argv, RunState& run, const char* threads_setting) {
    choose_threads(run, threads_setting);
    const char* dir1 = nullptr;
    const char* dir2 = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (apply_option(run.settings, argv[k])) {
            continue;
        }
        if (dir1 == nullptr) {
            dir1 = argv[k];
        } else if (dir2 == nullptr) {
            dir2 = argv[k];
        } else {
            std::fprintf(run.output.err, "argument %s ignored\n", argv[k]);
        }
    }

    if (dir1 == nullptr) {
        std::fputs(USAGE, run.output.err);
        return 2;
    }
    std::string path1;
    if (dir2 == nullptr) {
        if (resolve_full_path(path1, dir1) && is_directory(path1)) {
            report(run.output, "src: %s\n", path1.c_str());
            if (!walk(run, path1, std::string())) {
                finish_report(run.output);
                return 2;
            }
            return exit_status(run);
        }
        if (!path1.empty() && is_plain_file(path1)) {
            return 0;
        }
        return illegal_path(run, dir1);
    }

    if (!resolve_full_path(path1, dir1) || !is_directory(path1)) {
        return illegal_path(run, dir1);
    }
    std::string path2;
    if (!resolve_full_path(path2, dir2) || !is_directory(path2)) {
        return illegal_path(run, dir2);
    }
    report(run.output, "src: %s\n", path1.c_str());
    report(run.output, "dst: %s\n", path2.c_str());
    if (same_directory(path1, path2)) {
        finish_report(run.output);
        std::fputs("same directory specified\n", run.output.err);
        return 2;
    }
    if (!walk(run, path1, path2)) {
        finish_report(run.output);
        return 2;
    }
    return exit_status(run);
}
