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
#include "paths/exclusions.h"
#include "paths/paths.h"

#define VERSION_LINE "vemro v1.9\n"

namespace {

const char* const USAGE =
    VERSION_LINE "usage: vemro <option> dir1 dir2\n"
                 "\toption: /a (show all), /s (show same), /f (fast), /v (verbose)\n";

// What the help adds to the usage text.
const char* const HELP_MORE =
    "       vemro <option> dir\n"
    "\tlists one tree: each file's size and CRC-16s; /f: sizes only\n"
    "\t/x:pattern leaves out entries, on both sides; may be repeated:\n"
    "\t  a name with wildcards * and ?, or a path from the top (/x:build\\out)\n"
    "\t/?, -h, --help: this help; --version: the version line\n"
    "exit status: 0 no difference, 1 differences reported, 2 trouble\n"
    "The manual (man vemro, or vemro.txt in the zip) describes every message.\n";

const char* const OPTIONS_HINT = "options start with /: vemro /? lists them\n";

// "/x:PATTERN" with its pattern, or "/x" alone; false for any other word.
bool exclusion_option(std::string_view arg, std::string_view& pattern) {
    if (arg.size() < 2 || !same_ascii_nocase(arg.substr(0, 2), "/x")) {
        return false;
    }
    if (arg.size() == 2) {
        pattern = {};
        return true;
    }
    if (arg[2] != ':') {
        return false;
    }
    pattern = arg.substr(3);
    return true;
}

// Applies an option; false when the argument is no option (and so a path).
bool apply_option(Settings& settings, std::string_view arg) {
    std::string_view pattern;
    if (same_ascii_nocase(arg, "/a")) {
        settings.show_same = true;
    } else if (same_ascii_nocase(arg, "/s")) {
        settings.show_one_sided = false;
        settings.show_same = true;
    } else if (same_ascii_nocase(arg, "/f")) {
        settings.full_compare = false;
    } else if (same_ascii_nocase(arg, "/v")) {
        settings.verbose = true;
    } else if (exclusion_option(arg, pattern)) {
        add_exclusion(settings.excluded, pattern); // checked before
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

// Whether a word names something that exists: such a word stays a path,
// whatever it looks like.
bool names_something(const char* word) {
    std::string path;
    FileStatus status;
    return *word != '\0' && resolve_full_path(path, word) &&
           (is_drive_root(path) || query_status(path, status));
}

// The help switches, and the version's.
enum Request { REQUEST_NONE, REQUEST_HELP, REQUEST_VERSION };

Request request_of(const char* word) {
    std::string_view arg = word;
    Request request = REQUEST_NONE;
    if (arg == "/?" || same_ascii_nocase(arg, "-h") || same_ascii_nocase(arg, "--help")) {
        request = REQUEST_HELP;
    } else if (same_ascii_nocase(arg, "--version")) {
        request = REQUEST_VERSION;
    }
    return request != REQUEST_NONE && !names_something(word) ? request : REQUEST_NONE;
}

// A word as a message shows it: on one line, and safe for a terminal.
std::string shown_word(const RunState& run, std::string_view word) {
    std::string shown = shown_name(std::string(word));
    return run.output.err_on_terminal ? terminal_safe(shown) : shown;
}

// A word that looks like an option of another tool gets a hint, unless it
// names something.
void hint_if_dashed(RunState& run, const char* word) {
    if (word[0] == '-' && !names_something(word)) {
        std::fputs(OPTIONS_HINT, run.output.err);
    }
}

// Why a path typed as typed is no directory to walk: its notice.
void explain_illegal(RunState& run, const char* typed, bool resolved, const std::string& path,
                     PathFailure failure) {
    std::string shown;
    std::string reason;
    if (*typed == '\0') {
        shown = "\"\"";
        reason = NO_SUCH_PATH;
    } else if (!resolved) {
        shown = shown_word(run, typed);
        reason = failure == PATH_ABOVE_ROOT ? ".. above the root"
                 : failure == PATH_TOO_LONG ? "too long for the host"
                                            : "no current directory on its drive";
    } else {
        shown = shown_name(path);
        FileStatus status;
        if (!is_drive_root(path) && !query_status(path, status, &reason)) {
            DirHandle root;
            HostError error;
            if (!open_directory(path.substr(0, 3), root, error)) {
                if (error.kind == HOST_NO_SUCH_DRIVE) {
                    reason = "no such drive";
                }
            } else {
                close_directory(root);
            }
        } else if (!is_drive_root(path) && !status.is_directory) {
            reason = "not a directory";
        } else {
            reason = report_name_problem(path);
        }
        if (reason.empty()) {
            reason = NO_SUCH_PATH; // gone since it was looked at
        }
    }
    write_notice(run.output, shown, reason);
}

// A top directory as the report may show it: a directory, its path on one
// line.
bool is_top_directory(const std::string& path) {
    return is_directory(path) && path.find_first_of("\n\r") == std::string::npos;
}

int illegal_path(RunState& run, const char* typed, bool resolved, const std::string& path,
                 PathFailure failure) {
    std::fprintf(run.output.err, "illegal path: %s\n", shown_word(run, typed).c_str());
    explain_illegal(run, typed, resolved, path, failure);
    hint_if_dashed(run, typed);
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
    run.output.out_on_terminal = host_is_terminal(run.output.out);
    run.output.err_on_terminal = host_is_terminal(run.output.err);
    for (int k = 1; k < argc; ++k) {
        Request request = request_of(argv[k]);
        if (request != REQUEST_NONE) {
            std::fputs(request == REQUEST_HELP ? USAGE : VERSION_LINE, run.output.out);
            if (request == REQUEST_HELP) {
                std::fputs(HELP_MORE, run.output.out);
            }
            return finish_report(run.output) ? 0 : 2;
        }
    }
    Exclusions& excluded = run.settings.excluded;
    excluded.ignore_case = host_wildcards_fold_case();
    excluded.double_byte = host_double_byte();
    for (int k = 1; k < argc; ++k) {
        std::string_view pattern;
        Exclusions tried;
        if (exclusion_option(argv[k], pattern) && !add_exclusion(tried, pattern)) {
            std::fprintf(run.output.err, "%s needs a pattern, as /x:*.bak\n",
                         shown_word(run, argv[k]).c_str());
            std::fputs(USAGE, run.output.err);
            return 2;
        }
    }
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
            std::fprintf(run.output.err, "argument %s ignored\n", shown_word(run, argv[k]).c_str());
            hint_if_dashed(run, argv[k]);
        }
    }

    if (dir1 == nullptr) {
        std::fputs(USAGE, run.output.err);
        return 2;
    }
    std::string path1;
    PathFailure failure = PATH_ABOVE_ROOT;
    bool resolved = resolve_full_path(path1, dir1, &failure);
    excluded.top1 = path1;
    if (dir2 == nullptr) {
        // An empty word names nothing to list (not the working directory).
        if (*dir1 != '\0' && resolved && is_top_directory(path1)) {
            report(run.output, "src: %s\n", path1.c_str());
            if (!walk(run, path1, std::string())) {
                finish_report(run.output);
                return 2;
            }
            return exit_status(run);
        }
        if (*dir1 != '\0' && resolved && is_plain_file(path1)) {
            return 0;
        }
        return illegal_path(run, dir1, resolved, path1, failure);
    }

    if (!resolved || !is_top_directory(path1)) {
        return illegal_path(run, dir1, resolved, path1, failure);
    }
    std::string path2;
    resolved = resolve_full_path(path2, dir2, &failure);
    excluded.top2 = path2;
    if (!resolved || !is_top_directory(path2)) {
        return illegal_path(run, dir2, resolved, path2, failure);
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
