#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "compare/walk.h"
#include "fs/host.h"
#include "fs/paths.h"
#include "fs/progress.h"
#include "fs/run_state.h"
#include "listing/list_tree.h"

namespace {

const char* USAGE = "vemro v1.9\n"
                    "usage: vemro <option> dir1 dir2\n"
                    "\toption: /a (show all), /s (show same), /f (fast), /v (verbose)\n";

bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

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
    std::fprintf(run.err, "illegal path: %s\n", typed);
    return 2;
}

// A report that did not reach its destination (a full disk, a closed pipe) must
// not end as a success.
bool report_written(RunState& run) {
    errno = 0;
    if (std::fflush(run.out) == 0 && !std::ferror(run.out)) {
        return true;
    }
    std::fprintf(run.err, "cannot write the report: %s\n",
                 errno != 0 ? std::strerror(errno) : "write error");
    return false;
}

int exit_status(RunState& run) {
    if (!report_written(run) || run.notice_count > 0) {
        return 2;
    }
    return run.difference_count > 0 ? 1 : 0;
}

// Readers pay beyond the cores while they wait on a disk: on the benchmark a
// cold tree went fastest with 16 on 15 cores, and with 8 on 2 (past that,
// and on warm trees, more readers only contend in the kernel). Each reader
// holds a few handles, so a low limit of open files takes readers away first.
void choose_threads(RunState& run, const char* setting) {
    std::size_t limit = host_handle_limit();
    unsigned threads = std::clamp(2 * host_cpu_count(), 8u, 16u);
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        unsigned long asked = std::strtoul(setting, &end, 10);
        if (*end == '\0' && asked >= 1) {
            threads = static_cast<unsigned>(std::min(asked, 256ul));
        }
    }
    std::size_t by_handles = limit > 32 ? (limit - 32) / 8 : 1;
    run.threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, by_handles)));
    std::size_t spare =
        limit > 16 + 6 * std::size_t{run.threads} ? limit - 16 - 6 * std::size_t{run.threads} : 0;
    run.handle_budget = std::clamp<std::size_t>(spare / 2, 4, 1024);
}

// On a terminal, the walk shows its progress; the line is gone before
// anything else reaches err.
void start_progress(RunState& run, Progress& progress) {
    if (!host_is_terminal(run.err)) {
        return;
    }
    progress.delay = run.progress_delay;
    progress.interval = run.progress_interval;
    progress_start(progress, run.err);
    run.progress = &progress;
}

void stop_progress(RunState& run) {
    if (run.progress != nullptr) {
        progress_stop(*run.progress);
        run.progress = nullptr;
    }
}

} // namespace

int run_vemro(int argc, char** argv, std::FILE* out, std::FILE* err, const char* threads_setting) {
    RunState run;
    run.out = out;
    run.err = err;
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
            std::fprintf(run.err, "argument %s ignored\n", argv[k]);
        }
    }

    if (dir1 == nullptr) {
        std::fputs(USAGE, run.err);
        return 2;
    }
    std::string path1;
    if (dir2 == nullptr) {
        if (resolve_full_path(path1, dir1) && is_directory(path1)) {
            report(run, "src: %s\n", path1.c_str());
            Progress progress;
            start_progress(run, progress);
            list_tree(run, path1);
            stop_progress(run);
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
    report(run, "src: %s\n", path1.c_str());
    report(run, "dst: %s\n", path2.c_str());
    if (same_directory(path1, path2)) {
        report_written(run);
        std::fputs("same directory specified\n", run.err);
        return 2;
    }
    Progress progress;
    start_progress(run, progress);
    compare_pair(run, path1, path2);
    stop_progress(run);
    return exit_status(run);
}
