// Trees deeper and paths longer than the host's limits, and a process short
// of open files: the walks work relative to open directories, keep their
// levels off the thread's stack, and let go of handles they can open again.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "compare/compare_report.h"
#include "listing/listing_report.h"
#include "output/output.h"
#include "support.h"

namespace {

using DepthTest = TwoTrees;

// Directories named by names, one inside the other below top, with a file
// holding bytes at the bottom. Made one step at a time from the working
// directory, so that the whole may pass the host's path limit.
void make_chain(const fs::path& top, const std::vector<std::string>& names, const char* file,
                std::string_view bytes) {
    const fs::path was = fs::current_path();
    fs::current_path(top);
    for (const std::string& name : names) {
        ASSERT_TRUE(mkdir(name.c_str(), 0755) == 0 || errno == EEXIST);
        ASSERT_EQ(chdir(name.c_str()), 0);
    }
    if (file != nullptr) {
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::current_path(was);
}

// Removes everything below dir, at any depth, one level at a time, without
// ever naming a whole path.
void remove_deep(const fs::path& dir) {
    const fs::path was = fs::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::vector<std::string> names; // the way down from dir
    for (;;) {
        std::string sub;
        DIR* here = opendir(".");
        ASSERT_NE(here, nullptr);
        while (dirent* found = readdir(here)) {
            std::string name = found->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st;
            if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                sub = name;
            } else {
                unlink(name.c_str());
            }
        }
        closedir(here);
        if (!sub.empty()) {
            ASSERT_EQ(chdir(sub.c_str()), 0);
            names.push_back(sub);
            continue;
        }
        if (names.empty()) {
            break;
        }
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(names.back().c_str()), 0);
        names.pop_back();
    }
    fs::current_path(was);
}

std::vector<std::string> repeated(const std::string& name, int count) {
    return std::vector<std::string>(static_cast<std::size_t>(count), name);
}

TEST_F(DepthTest, TwentyThousandLevels) {
    constexpr int DEPTH = 20000;
    make_chain(root / "A", repeated("s", DEPTH), "G", "1");
    make_chain(root / "B", repeated("s", DEPTH), "G", "2");
    std::string line = "*";
    for (int k = 0; k < DEPTH; ++k) {
        line += "s\\";
    }
    line += "G\n";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(run_tool({"/v", a, b}, nullptr, threads), (RunResult{heading + line, "", 1}));
    }
    remove_deep(root / "A");
    remove_deep(root / "B");
}

TEST_F(DepthTest, DeepListing) {
    // Each line is indented by its depth, so a listing grows with the square
    // of the depth: 2,000 levels is deep enough here.
    constexpr int DEPTH = 2000;
    make_chain(root / "A", repeated("s", DEPTH), "G", "1");
    std::string expected = "src: " + a + "\n\\            \n";
    for (int k = 1; k <= DEPTH; ++k) {
        expected += std::string(static_cast<std::size_t>(4 * k - 2), ' ') + "\\s           \n";
    }
    expected += std::string(4 * (DEPTH + 1) - 2, ' ') + "G            00000001D07200000001D072\n";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(run_tool({a}, nullptr, threads), (RunResult{expected, "", 0}));
    }
    remove_deep(root / "A");
}

// Past the host's path limit, the siblings that come after a deep subtree are
// still found in their own directory.
TEST_F(DepthTest, SiblingsAfterADeepSubtreePastThePathLimit) {
    const std::vector<std::string> long_names = repeated(std::string(100, 'n'), 42);
    std::string prefix;
    for (const std::string& name : long_names) {
        prefix += name + "\\";
    }
    for (const char* side : {"A", "B"}) {
        make_chain(root / side, long_names, nullptr, "");
        std::vector<std::string> d1 = long_names;
        d1.push_back("d1");
        for (int k = 0; k < 12; ++k) {
            d1.push_back("x");
        }
        make_chain(root / side, d1, "F", "same");
        for (const char* sibling : {"d2", "d3"}) {
            std::vector<std::string> names = long_names;
            names.push_back(sibling);
            make_chain(root / side, names, "F",
                       std::string(sibling) == "d2" ? std::string_view(side) : "same");
        }
    }
    std::vector<std::string> d5 = long_names;
    d5.push_back("d5");
    make_chain(root / "A", d5, "F", "only");
    const std::string expected = heading + "*" + prefix + "d2\\F\n-" + prefix + "d5\\\n";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(run_tool({"/v", a, b}, nullptr, threads), (RunResult{expected, "", 1}));
    }
    remove_deep(root / "A");
    remove_deep(root / "B");
}

// With 20 open files allowed, a tree deeper than that is walked whole.
TEST_F(DepthTest, FewOpenFilesAllowed) {
    constexpr int DEPTH = 40;
    for (const char* side : {"A", "B"}) {
        make_chain(root / side, repeated("d", DEPTH), "F", side);
        make_chain(root / side / "d", repeated("e", 3), "G", "same");
    }
    std::string expected = heading + "*";
    for (int k = 0; k < DEPTH; ++k) {
        expected += "d\\";
    }
    expected += "F\n";
    std::FILE* out = std::tmpfile();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the soft limit: it is what an open meets, and memcheck refuses
        // a change of the hard one.
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(3);
        }
        limit.rlim_cur = 20;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            // Memcheck keeps the hard limit for itself and refuses to change
            // it: then only the soft limit, the one opening obeys, comes down.
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(3);
            }
            limit.rlim_cur = 20;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                _exit(3);
            }
        }
        RunResult r = run_tool({"/v", a, b});
        std::fprintf(out, "%d\n%s---\n%s", r.status, r.out.c_str(), r.err.c_str());
        std::fflush(out);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_stream_text(out), "1\n" + expected + "---\n");
    std::fclose(out);
}

} // namespace

namespace {

// What the hook removes, and before which job.
fs::path doomed;
std::size_t doomed_job = 0;

void remove_before(std::size_t number) {
    if (number == doomed_job) {
        fs::remove_all(doomed);
    }
}

struct Driven {
    std::string out;
    std::string err;
};

// A run of one of the walks with the hook, everything in the walk itself.
template <typename Walk> Driven run_with_hook(Walk walk) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunState run;
    run.output.out = out;
    run.output.err = err;
    run.limits.threads = 1;
    run.limits.before_job = remove_before;
    walk(run);
    Driven result{read_stream_text(out), read_stream_text(err)};
    std::fclose(out);
    std::fclose(err);
    return result;
}

// A directory that goes between its listing and its own turn is said so: it is
// neither passed over in silence nor taken for a file.
TEST_F(DepthTest, DirectoryGoneBeforeItsTurnGetsANotice) {
    write_file(root / "A/D1/F", "x");
    write_file(root / "A/D2/F", "x");
    write_file(root / "B/D1/F", "x");
    doomed = root / "A/D1";
    doomed_job = 2; // the first run of entries, after the top directory's listing
    Driven listed = run_with_hook([&](RunState& run) { list_tree(run, a); });
    EXPECT_EQ(listed.out, "\\            \n  D1          \n  \\D2          \n      F            "
                          "000000010FB7000000010FB7\n");
    EXPECT_EQ(listed.err, "cannot read " + a + "\\D1: No such file or directory\n");

    write_file(root / "A/D1/F", "x");
    Driven compared = run_with_hook([&](RunState& run) { compare_trees(run, a, b); });
    EXPECT_EQ(compared.out, "  " + a + "\\D1 is file, " + b + "\\D1 is directory\n\\\n  -\\D2\n");
    EXPECT_EQ(compared.err, "cannot read " + a + "\\D1: No such file or directory\n");
}

} // namespace
