#include "cli/run.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/settings.h"
#include "compare/walk.h"
#include "fs/console.h"
#include "fs/host.h"
#include "fs/paths.h"
#include "listing/list_tree.h"

Settings settings;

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
bool apply_option(std::string_view arg) {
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

int illegal_path(const char* typed) {
    std::fprintf(err_stream, "illegal path: %s\n", typed);
    return 2;
}

// A report that did not reach its destination (a full disk, a closed pipe) must
// not end as a success.
bool report_written() {
    errno = 0;
    if (std::fflush(out_stream) == 0 && !std::ferror(out_stream)) {
        return true;
    }
    std::fprintf(err_stream, "cannot write the report: %s\n",
                 errno != 0 ? std::strerror(errno) : "write error");
    return false;
}

int exit_status() {
    if (!report_written() || notice_count > 0) {
        return 2;
    }
    return difference_count > 0 ? 1 : 0;
}

} // namespace

int run_vemro(int argc, char** argv) {
    settings = Settings{};
    reset_tally();
    const char* dir1 = nullptr;
    const char* dir2 = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (apply_option(argv[k])) {
            continue;
        }
        if (dir1 == nullptr) {
            dir1 = argv[k];
        } else if (dir2 == nullptr) {
            dir2 = argv[k];
        } else {
            std::fprintf(err_stream, "argument %s ignored\n", argv[k]);
        }
    }

    DirEntry root_entry;
    root_entry.attrib = ATTR_DIR;

    if (dir1 == nullptr) {
        std::fputs(USAGE, err_stream);
        return 2;
    }
    std::string path1;
    if (dir2 == nullptr) {
        if (resolve_full_path(path1, dir1) && is_directory(path1)) {
            std::fprintf(out_stream, "src: %s\n", path1.c_str());
            list_tree(root_entry, path1, 0);
            return exit_status();
        }
        if (!path1.empty() && is_plain_file(path1)) {
            return 0;
        }
        return illegal_path(dir1);
    }

    if (!resolve_full_path(path1, dir1) || !is_directory(path1)) {
        return illegal_path(dir1);
    }
    std::string path2;
    if (!resolve_full_path(path2, dir2) || !is_directory(path2)) {
        return illegal_path(dir2);
    }
    std::fprintf(out_stream, "src: %s\n", path1.c_str());
    std::fprintf(out_stream, "dst: %s\n", path2.c_str());
    if (same_directory(path1, path2)) {
        report_written();
        std::fputs("same directory specified\n", err_stream);
        return 2;
    }
    compare_pair(root_entry, root_entry, path1, path2, 0);
    return exit_status();
}
