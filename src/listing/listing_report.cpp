#include "listing/listing_report.h"

#include <cinttypes>

#include "host/exceptions.h"

void list_entry(RunState& run, const DirEntry& entry, const FileChecksums& sums) {
    Output& output = run.output;
    std::size_t dot = entry.name.find('.');
    std::string base = entry.name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : entry.name.substr(dot);
    report(output, "%-8s%-4s", base.c_str(), ext.c_str());
    if ((entry.attrib & ATTR_DIR) == 0) {
        if (run.settings.full_compare) {
            report(output, " %08" PRIX64 "%04X%08" PRIX64 "%04X",
                   static_cast<std::uint64_t>(sums.raw_size), sums.raw_crc,
                   static_cast<std::uint64_t>(sums.text_size), sums.text_crc);
        } else {
            report(output, " %08" PRIX64, static_cast<std::uint64_t>(entry.size));
        }
    }
    report(output, "\n");
}

namespace {

// Each directory's line, then its entries in listing order, each
// directory's contents right after its line.
void print_step(RunState& run, const Step& step) {
    Output& output = run.output;
    switch (step.kind) {
    case STEP_ENTER:
        print_indent(output, step.level);
        report(output, "\\");
        list_entry(run, *step.entry1, FileChecksums{});
        write_held(output, *step.notices);
        return;
    case STEP_FIRST: {
        // A file, or an entry listed as a directory that no longer is one:
        // its name columns only, not descended into.
        write_held(output, *step.notices);
        print_indent(output, step.level + 1);
        const FileFigures* figures = std::get_if<FileFigures>(step.result);
        list_entry(run, *step.entry1, figures != nullptr ? figures->sums : FileChecksums{});
        return;
    }
    default:
        return;
    }
}

} // namespace

void list_tree(RunState& run, const std::string& path) {
    Engine engine;
    VEMRO_TRY {
        engine_start(engine, run, path, std::string());
        Step step;
        while (engine_next(engine, step)) {
            print_step(run, step);
        }
    }
    VEMRO_CATCH(...) {
        engine_stop(engine);
        VEMRO_RETHROW();
    }
    engine_stop(engine);
}
