// Files whose status says size 0 and reads that come back short, made on
// purpose: the same trees read directly and through bench/slowfs.cpp, a FUSE
// mirror that hides every size or cuts every read short, give the same
// reports byte for byte, through the batches and the plain calls, at 1, 2 and
// 16 threads. A file of size 0 that never ends is read up to the bound. And a
// size-0 pseudo-file of /proc listed as a copy of it is.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compare/compare_report.h"
#include "content/compare_files.h"
#include "listing/listing_report.h"
#include "output/output.h"
#include "support.h"

// After the project's headers: it defines a BLOCK_SIZE of its own.
#include <sys/mount.h>
#undef BLOCK_SIZE

extern char** environ;

namespace {

// A mounted mirror of a directory: the process that serves it.
struct Mirror {
    pid_t server = -1;
    fs::path mount;
    std::string skip; // why no mirror could be mounted
};

bool is_mounted(const fs::path& mount) {
    struct stat inside, above;
    return stat(mount.c_str(), &inside) == 0 && stat(mount.parent_path().c_str(), &above) == 0 &&
           inside.st_dev != above.st_dev;
}

int run_program(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void unmount_mirror(Mirror& mirror) {
    if (mirror.server < 0) {
        return;
    }
    if (is_mounted(mirror.mount)) {
        // Root unmounts by itself; others through FUSE's setuid helper.
        if (geteuid() != 0 || umount2(mirror.mount.c_str(), 0) != 0) {
            run_program({"fusermount3", "-u", mirror.mount.string()});
        }
    }
    // Unmounted, the server's loop ends; one that does not is ended.
    int status = 0;
    for (int wait = 0; wait < 200; ++wait) {
        if (waitpid(mirror.server, &status, WNOHANG) == mirror.server) {
            mirror.server = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(mirror.server, SIGKILL);
    waitpid(mirror.server, &status, 0);
    mirror.server = -1;
    if (is_mounted(mirror.mount)) {
        umount2(mirror.mount.c_str(), MNT_DETACH);
    }
}

// Mounts source at mount through the mirror, with its mode's options.
Mirror mount_mirror(const fs::path& source, const fs::path& mount,
                    const std::vector<std::string>& options) {
    Mirror mirror;
    mirror.mount = mount;
#ifndef VEMRO_SLOWFS
    (void)source;
    (void)options;
    mirror.skip = "the FUSE mirror is not built here (Debian: libfuse3-dev)";
    return mirror;
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        mirror.skip = std::string("no usable /dev/fuse: ") + std::strerror(errno);
        return mirror;
    }
    fs::create_directories(mount);
    const fs::path log = mount.parent_path() / (mount.filename().string() + ".log");
    std::vector<std::string> words = {VEMRO_SLOWFS, "--latency", "0", "--threads", "8", "-f"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(source.string());
    words.push_back(mount.string());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned =
        posix_spawn(&mirror.server, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        mirror.server = -1;
        mirror.skip = std::string("cannot start the mirror: ") + std::strerror(spawned);
        return mirror;
    }
    for (int wait = 0; wait < 400; ++wait) {
        if (is_mounted(mount)) {
            return mirror;
        }
        int status = 0;
        if (waitpid(mirror.server, &status, WNOHANG) == mirror.server) {
            mirror.server = -1;
            std::string said = read_whole(log);
            while (!said.empty() && said.back() == '\n') {
                said.pop_back();
            }
            mirror.skip = "FUSE cannot mount here: " + said;
            return mirror;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    unmount_mirror(mirror);
    mirror.skip = "the mirror did not mount within 10 s";
    return mirror;
#endif
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Text of the given length with line ends, CR and ^Z bytes, from a seed.
std::string seeded_text(std::uint64_t seed, std::size_t length) {
    std::string text;
    text.reserve(length);
    for (std::size_t k = 0; k < length; ++k) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const unsigned pick = static_cast<unsigned>(seed >> 33) % 64;
        text += pick == 0 ? '\n' : pick == 1 ? '\r' : pick == 2 ? '\x1A' : char('a' + pick % 26);
    }
    return text;
}

// Pairs of files around every boundary a read may stop at (a few bytes, a
// page, a block, READ_SIZE, a piece of a large file), in a directory of many
// files and in one of two: identical, a byte apart at the end, the same text
// with CR LF, a byte longer, and a file on one side only.
void make_pairs(const fs::path& a, const fs::path& b) {
    const std::size_t sizes[] = {0,
                                 1,
                                 7,
                                 4089,
                                 4095,
                                 4096,
                                 4097,
                                 8191,
                                 BLOCK_SIZE,
                                 BLOCK_SIZE + 1,
                                 READ_SIZE - 1,
                                 READ_SIZE,
                                 READ_SIZE + 1,
                                 3 * READ_SIZE + 7,
                                 4 * READ_SIZE + 4093};
    const fs::path many_a = a / "MANY";
    const fs::path many_b = b / "MANY";
    const fs::path two_a = a / "SUB" / "TWO";
    const fs::path two_b = b / "SUB" / "TWO";
    for (const fs::path& dir : {many_a, many_b, two_a, two_b}) {
        fs::create_directories(dir);
    }
    int k = 0;
    for (std::size_t size : sizes) {
        const std::string text = seeded_text(size + 1, size);
        for (int kind = 0; kind < 4; ++kind) {
            std::string other = text;
            if (kind == 1 && !other.empty()) {
                other.back() ^= 1;
            } else if (kind == 2) {
                other = replaced(text, "\n", "\r\n") + '\x1A';
            } else if (kind == 3) {
                other += 'x';
            }
            const std::string name = "P" + std::to_string(10 + k++);
            write_file(many_a / name, text);
            write_file(many_b / name, other);
        }
    }
    write_file(many_a / "ONE", seeded_text(5, 5000));
    write_file(a / "TOP.TXT", seeded_text(6, 70000));
    write_file(b / "TOP.TXT", seeded_text(6, 70000));
    write_file(two_a / "X", seeded_text(7, 3 * READ_SIZE));
    write_file(two_b / "X", seeded_text(7, 3 * READ_SIZE));
    write_file(two_a / "Y", seeded_text(8, 9000));
    write_file(two_b / "Y", seeded_text(9, 9000));
}

// splitmix64: the same sequence everywhere.
std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Random pairs from a seed below a and b: directories both sides have, nested
// up to three levels, holding entries of every kind (identical, different, a
// byte apart, LF against CR LF, on one side only, a file against a directory),
// files of any length up to a few reads.
void make_random_pairs(const fs::path& a, const fs::path& b, std::uint64_t seed) {
    std::vector<fs::path> dirs = {fs::path()};
    for (int k = 0; k < 6; ++k) {
        const fs::path& parent = dirs[next_random(seed) % dirs.size()];
        const fs::path dir = std::distance(parent.begin(), parent.end()) >= 3
                                 ? fs::path("D" + std::to_string(k))
                                 : parent / ("D" + std::to_string(k));
        dirs.push_back(dir);
    }
    for (const fs::path& dir : dirs) {
        fs::create_directories(a / dir);
        fs::create_directories(b / dir);
    }
    for (int k = 0; k < 60; ++k) {
        const fs::path name = dirs[next_random(seed) % dirs.size()] / ("R" + std::to_string(k));
        const std::size_t length =
            next_random(seed) % (next_random(seed) % 4 == 0 ? 3 * READ_SIZE : 9000);
        const std::string text = seeded_text(next_random(seed), length);
        std::string other = text;
        switch (next_random(seed) % 7) {
        case 0:
            break;
        case 1:
            other = seeded_text(next_random(seed), length);
            break;
        case 2:
            if (!other.empty()) {
                other[next_random(seed) % other.size()] ^= 1;
            }
            break;
        case 3:
            other = replaced(text, "\n", "\r\n");
            break;
        case 4:
            write_file((next_random(seed) % 2 == 0 ? a : b) / name, text);
            continue;
        case 5:
            fs::create_directories((next_random(seed) % 2 == 0 ? a : b) / name);
            write_file(a / name.parent_path() / (name.filename().string() + "X"), text);
            continue;
        default: {
            const bool flip = next_random(seed) % 2 == 0;
            write_file((flip ? a : b) / name, text);
            write_file((flip ? b : a) / name / "IN", other);
            continue;
        }
        }
        write_file(a / name, text);
        write_file(b / name, other);
    }
}

// A run of the engine itself, as the command line makes one: its threads,
// whether files go in batches (batch_files 0: one after another, by plain
// calls), and the size from which files are read in pieces.
RunResult run_engine(const std::vector<std::string>& options, unsigned threads,
                     std::size_t batch_files, const std::string& path1, const std::string& path2) {
    RunState run;
    run.settings = settings_for(options);
    run.limits.threads = threads;
    run.limits.batch_files = batch_files;
    run.limits.piece_min_size = 2 * READ_SIZE;
    run.limits.piece_size = READ_SIZE;
    return run_walk(run, path1, path2);
}

// How the mirror misbehaves, and whether sizes still tell the truth there
// (then /f, which goes by sizes alone, must agree too).
struct MirrorMode {
    const char* name;
    std::vector<std::string> options;
    bool true_sizes;
    std::uint64_t tree_seed; // of the random pairs beside the boundaries
};

void PrintTo(const MirrorMode& mode, std::ostream* os) {
    *os << mode.name;
}

// Of size 0 in its status, a file of the mirror is read through direct I/O:
// the plain read() gives its bytes, while a read in an io_uring ring (on
// Linux 6.18 at least) stops at the status's size and gives nothing.
const MirrorMode MODES[] = {
    {"size 0", {"--size-zero"}, false, 11},
    {"short reads", {"--short-reads", "1"}, true, 12},
    {"size 0 and short reads", {"--size-zero", "--short-reads", "2"}, false, 13},
};

struct MirrorTest : testing::TestWithParam<MirrorMode> {
    fs::path root;
    Mirror mirror;

    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override {
        unmount_mirror(mirror);
        remove_tree(root);
    }
};

TEST_P(MirrorTest, ReportsThroughTheMirrorAreTheDirectOnes) {
    const MirrorMode& mode = GetParam();
    const fs::path source = root / "S";
    make_pairs(source / "A", source / "B");
    make_random_pairs(source / "A" / "RANDOM", source / "B" / "RANDOM", mode.tree_seed);
    mirror = mount_mirror(source, root / "M", mode.options);
    if (!mirror.skip.empty()) {
        GTEST_SKIP() << mirror.skip;
    }
    const std::string direct = dos_path(source);
    const std::string mirrored = dos_path(mirror.mount);
    std::vector<std::vector<std::string>> runs = {
        {"A", "B"}, {"/a", "A", "B"}, {"/s", "A", "B"}, {"/v", "/a", "A", "B"}, {"A"}, {"B"}};
    if (mode.true_sizes) {
        runs.push_back({"/f", "/a", "A", "B"});
        runs.push_back({"/f", "A"});
    }
    for (const std::vector<std::string>& run : runs) {
        std::vector<std::string> options, paths;
        for (const std::string& word : run) {
            (word[0] == '/' ? options : paths).push_back(word);
        }
        auto args_in = [&](const std::string& top) {
            std::vector<std::string> args = options;
            for (const std::string& path : paths) {
                args.push_back(top + "\\" + path);
            }
            return args;
        };
        auto as_direct = [&](RunResult result) {
            result.out = replaced(result.out, mirrored, direct);
            result.err = replaced(result.err, mirrored, direct);
            return result;
        };
        const RunResult reference = run_tool(args_in(direct), nullptr, "1");
        ASSERT_NE(reference.status, 2) << reference.err;
        const std::string path1 = args_in(mirrored)[options.size()];
        const std::string path2 = paths.size() > 1 ? args_in(mirrored).back() : "";
        for (const char* threads : {"1", "2", "16"}) {
            const unsigned count = static_cast<unsigned>(std::stoul(threads));
            SCOPED_TRACE(testing::PrintToString(run) + ", " + threads + " threads");
            EXPECT_EQ(as_direct(run_tool(args_in(mirrored), nullptr, threads)), reference)
                << "the tool (batches where built with them)";
            EXPECT_EQ(as_direct(run_engine(options, count, 0, path1, path2)), reference)
                << "files one after another, by plain calls, large ones in pieces";
            EXPECT_EQ(as_direct(run_engine(options, count, 4, path1, path2)), reference)
                << "batches of four files, large ones in pieces";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MirrorTest, testing::ValuesIn(MODES),
                         [](const testing::TestParamInfo<MirrorMode>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A file of size 0 that never ends (the mirror goes on from its start past
// its end, as some pseudo-files do): read up to the bound, then a notice and
// zero figures, where it used to be read for hours.
TEST(EndlessFileTest, ListedUpToTheBoundWithANotice) {
    const fs::path root = make_temp_dir();
    write_file(root / "S" / "P", seeded_text(3, 4096));
    Mirror mirror = mount_mirror(root / "S", root / "M", {"--size-zero", "--endless"});
    if (!mirror.skip.empty()) {
        remove_tree(root);
        GTEST_SKIP() << mirror.skip;
    }
    const std::string top = dos_path(mirror.mount);
    LimitSpec limits;
    limits.timeout_seconds = 300;
    const LimitedRun run = run_binary_limited({top}, root, limits);
    unmount_mirror(mirror);
    remove_tree(root);
    ASSERT_EQ(run.skip, "");
    EXPECT_EQ(
        run.result,
        (RunResult{"src: " + top + "\n\\            \n  P            000000000000000000000000\n",
                   "cannot read " + top + "\\P: size 0, and no end after 4096 MiB\n", 2}));
}

// Runs of the built binary at once, each with its own VEMRO_THREADS, its
// streams in files of dir: what each gave.
std::vector<RunResult> run_binaries_at_once(const std::vector<std::string>& args,
                                            const std::vector<std::string>& threads,
                                            const fs::path& dir) {
    std::vector<pid_t> children;
    for (std::size_t k = 0; k < threads.size(); ++k) {
        CommandLine line = binary_command_line(VEMRO_BINARY, args);
        std::vector<std::string> settings = {"VEMRO_THREADS=" + threads[k]};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "VEMRO_THREADS=", 14) != 0) {
                settings.push_back(*e);
            }
        }
        std::vector<char*> envp;
        for (std::string& setting : settings) {
            envp.push_back(setting.data());
        }
        envp.push_back(nullptr);
        const std::string out = (dir / ("out" + std::to_string(k))).string();
        const std::string err = (dir / ("err" + std::to_string(k))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t child = -1;
        EXPECT_EQ(
            posix_spawn(&child, line.argv[0], &actions, nullptr, line.argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        children.push_back(child);
    }
    std::vector<RunResult> results(children.size());
    for (std::size_t k = 0; k < children.size(); ++k) {
        int status = 0;
        if (children[k] > 0 && waitpid(children[k], &status, 0) == children[k]) {
            results[k].status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        results[k].out = read_whole(dir / ("out" + std::to_string(k)));
        results[k].err = read_whole(dir / ("err" + std::to_string(k)));
    }
    return results;
}

// A size-0 pseudo-file of several pages, whose reads end at its records, not
// at pages: a link to it among small files lists as a copy of it does, eight
// runs at once at 1, 2 and 16 threads, round after round.
TEST(ProcFileTest, SizeZeroPseudoFileListsAsItsCopy) {
    const fs::path pseudo = "/proc/kallsyms";
    struct stat st;
    if (stat(pseudo.c_str(), &st) != 0 || st.st_size != 0) {
        GTEST_SKIP() << "no file of size 0 at " << pseudo;
    }
    const std::string bytes = read_whole(pseudo);
    if (bytes.size() < 4 * READ_SIZE) {
        GTEST_SKIP() << pseudo << " holds " << bytes.size() << " bytes, too few to show a fault";
    }
    const fs::path root = make_temp_dir();
    for (const char* side : {"L", "C"}) {
        for (int k = 0; k < 8; ++k) {
            write_file(root / side / ("F" + std::to_string(k)), seeded_text(k, 100 * k));
        }
    }
    fs::create_symlink(pseudo, root / "L" / "K");
    write_file(root / "C" / "K", bytes);
    const std::string link_dir = dos_path(root / "L");
    const std::string copy_dir = dos_path(root / "C");
    const RunResult copy = run_binary({copy_dir});
    const std::vector<std::string> threads = {"1", "2", "16", "1", "2", "16", "2", "16"};
    int failed = 0, runs = 0;
    for (int round = 0; round < 25; ++round) {
        std::vector<RunResult> listed = run_binaries_at_once({link_dir}, threads, root);
        for (std::size_t k = 0; k < listed.size(); ++k) {
            listed[k].out = replaced(listed[k].out, link_dir, copy_dir);
            ++runs;
            if (!(listed[k] == copy)) {
                EXPECT_EQ(listed[k], copy) << threads[k] << " threads, round " << round;
                ++failed;
            }
        }
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " runs";
    remove_tree(root);
}

} // namespace
