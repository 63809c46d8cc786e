/*
 * Turns the steps of a tree walk into the printed report of differences. compare_trees passes each
 * step to print_step, which writes the step's notices and then, depending on its kind, records a
 * directory or reports an entry. Directory headers are held back until something below them has a
 * line to print, so a directory without differences leaves no header. One Headers object carries
 * that state from step to step, which relies on a directory's enter step coming before the steps
 * of its entries.
 */
#include "compare/compare_report.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The directories entered and not yet left: each one's name, and whether its
// header line was printed.
struct Headers {
    // Indexed by level. The strings belong to the walk's entries, so an entry must outlive the
    // steps inside its directory.
    std::vector<const std::string*> name;
    std::vector<char> shown;
};

// What must precede a report line about an entry inside the directory open
// at level: the header lines not printed yet, or in verbose mode the path.
void print_pending_headers(RunState& run, Headers& headers, long level) {
    // Verbose output continues a line whose mark is already written, so no newline is added here.
    // Level 0, the top directory, is left out: at level 2 with names top, a, b this gives a\b\.
    Output& output = run.output;
    if (run.settings.verbose) {
        for (long k = 1; k <= level; ++k) {
            report(output, "%s\\", headers.name[k]->c_str());
        }
        return;
    }
    // Outer levels go first, and the flag keeps a header from being repeated for the next entry in
    // the same directory.
    for (long k = 0; k <= level; ++k) {
        if (!headers.shown[k]) {
            print_indent(output, k);
            report(output, "%s\\%s\n", k == 0 ? "" : " ", headers.name[k]->c_str());
            headers.shown[k] = 1;
        }
    }
}

// A line at level made of pieces, written at once.
void report_line(Output& output, long level, std::initializer_list<std::string_view> pieces) {
    std::string line;
    append_indent(line, level);
    for (std::string_view piece : pieces) {
        line.append(piece);
    }
    line.push_back('\n');
    report_text(output, line);
}

void report_one_sided(RunState& run, Headers& headers, const DirEntry& entry, const char* mark,
                      bool is_directory, long level) {
    Output& output = run.output;
    const char* kind = is_directory ? "\\" : " ";
    // The mark precedes the path in verbose mode, but in the other mode headers are whole lines
    // and must be finished before the entry's own line starts. For a directory x found only in the
    // first tree, inside sub at level 1, verbose prints -sub\x\.
    if (run.settings.verbose) {
        report(output, "%s", mark);
        print_pending_headers(run, headers, level);
        report(output, "%s%s\n", entry.name.c_str(), kind);
    } else {
        print_pending_headers(run, headers, level);
        report_line(output, level + 1, {mark, kind, entry.name});
    }
    ++output.difference_count;
}

void report_file_pair(RunState& run, Headers& headers, const DirEntry& entry1, Verdict verdict,
                      long level) {
    Output& output = run.output;
    // An unreadable pair gets no line and is not counted; its notice has already gone out with the
    // step's notices.
    if (verdict == VERDICT_UNREADABLE || (verdict == VERDICT_SAME && !run.settings.show_same)) {
        return;
    }
    const char* mark = verdict == VERDICT_DIFFERENT   ? "*"
                       : verdict == VERDICT_TEXT_SAME ? "="
                                                      : " ";
    if (run.settings.verbose) {
        report(output, "%s", mark);
        // level is the entry's own here, one deeper than its directory, hence the minus one.
        print_pending_headers(run, headers, level - 1);
        report(output, "%s\n", entry1.name.c_str());
    } else {
        print_pending_headers(run, headers, level - 1);
        report_line(output, level, {mark, " ", entry1.name});
    }
    if (verdict != VERDICT_SAME) {
        ++output.difference_count;
    }
}

const char* kind_word(bool directory) {
    return directory ? "directory" : "file";
}

void print_step(RunState& run, Headers& headers, const Step& step) {
    Output& output = run.output;
    write_held(output, *step.notices);
    switch (step.kind) {
    case STEP_ENTER: {
        std::size_t level = static_cast<std::size_t>(step.level);
        // The vectors only grow. Slots left over from a deeper directory are harmless, since
        // printing stops at the current level and entering a level resets its slot.
        if (headers.name.size() <= level) {
            headers.name.resize(level + 1);
            headers.shown.resize(level + 1);
        }
        headers.name[level] = &step.entry1->name;
        headers.shown[level] = 0;
        return;
    }
    case STEP_LEAVE:
        return;
    case STEP_FIRST:
    case STEP_SECOND:
        if (const EntryKind* kind = std::get_if<EntryKind>(step.result)) {
            report_one_sided(run, headers, step.kind == STEP_FIRST ? *step.entry1 : *step.entry2,
                             step.kind == STEP_FIRST ? "-" : "+", kind->is_directory, step.level);
        }
        return;
    case STEP_BOTH:
        if (const PairVerdict* pair = std::get_if<PairVerdict>(step.result)) {
            report_file_pair(run, headers, *step.entry1, pair->verdict, step.level + 1);
        } else if (const KindMismatch* mismatch = std::get_if<KindMismatch>(step.result)) {
            // Both full paths are in the line, so no pending headers are printed and their flags
            // stay as they are.
            print_indent(output, step.level + 1);
            report(output, "%s is %s, %s is %s\n", mismatch->paths->full1.c_str(),
                   kind_word(mismatch->is_directory1), mismatch->paths->full2.c_str(),
                   kind_word(mismatch->is_directory2));
            ++output.difference_count;
        }
        return;
    }
}

} // namespace

void compare_trees(RunState& run, const std::string& path1, const std::string& path2) {
    Headers headers;
    walk_trees(run, path1, path2, [&](const Step& step) { print_step(run, headers, step); });
}
