#include "listing/listing_report.h"

#include <cstdint>
#include <string_view>

namespace {

// value in upper-case hexadecimal, in at least digits places, as "%0*X".
void append_hex(std::string& line, std::uint64_t value, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    char text[16];
    int count = 0;
    do {
        text[count++] = HEX[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (; count < digits; ++count) {
        text[count] = '0';
    }
    while (count > 0) {
        line.push_back(text[--count]);
    }
}

// text, then spaces up to width, as "%-*s".
void append_padded(std::string& line, std::string_view text, std::size_t width) {
    line.append(text);
    if (text.size() < width) {
        line.append(width - text.size(), ' ');
    }
}

// The name columns of an entry and, for a file, its figures, with the end
// of its line.
void append_entry(std::string& line, const RunState& run, const DirEntry& entry,
                  const FileChecksums& sums) {
    const std::string_view name = entry.name;
    const std::size_t dot = name.find('.');
    append_padded(line, name.substr(0, dot), 8);
    append_padded(line, dot == std::string_view::npos ? std::string_view() : name.substr(dot), 4);
    if ((entry.attrib & ATTR_DIR) == 0) {
        line.push_back(' ');
        if (run.settings.full_compare) {
            append_hex(line, static_cast<std::uint64_t>(sums.raw_size), 8);
            append_hex(line, sums.raw_crc, 4);
            append_hex(line, static_cast<std::uint64_t>(sums.text_size), 8);
            append_hex(line, sums.text_crc, 4);
        } else {
            append_hex(line, static_cast<std::uint64_t>(entry.size), 8);
        }
    }
    line.push_back('\n');
}

} // namespace

void list_entry(RunState& run, const DirEntry& entry, const FileChecksums& sums) {
    std::string line;
    append_entry(line, run, entry, sums);
    report_text(run.output, line);
}

namespace {

// Each directory's line, then its entries in listing order, each
// directory's contents right after its line.
// line: the caller's, kept from step to step so that its space is made once.
void print_step(RunState& run, const Step& step, std::string& line) {
    Output& output = run.output;
    switch (step.kind) {
    case STEP_ENTER:
        line.clear();
        append_indent(line, step.level);
        line.push_back('\\');
        append_entry(line, run, *step.entry1, FileChecksums{});
        report_text(output, line);
        write_held(output, *step.notices);
        return;
    case STEP_FIRST: {
        // A file, or an entry listed as a directory that no longer is one:
        // its name columns only, not descended into.
        write_held(output, *step.notices);
        const FileFigures* figures = std::get_if<FileFigures>(step.result);
        line.clear();
        append_indent(line, step.level + 1);
        append_entry(line, run, *step.entry1, figures != nullptr ? figures->sums : FileChecksums{});
        report_text(output, line);
        return;
    }
    default:
        return;
    }
}

} // namespace

void list_tree(RunState& run, const std::string& path) {
    std::string line;
    walk_trees(run, path, std::string(), [&](const Step& step) { print_step(run, step, line); });
}
