// The read-ahead engine against the plain sequential walk: a report must not
// depend on the number of threads, the read-ahead bounds or the order in
// which jobs finish; and large files compared and summed in pieces must come
// out as in one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compare/compare_report.h"
#include "content/checksums.h"
#include "content/compare_files.h"
#include "content/crc16.h"
#include "host/host.h"
#include "listing/listing_report.h"
#include "output/output.h"
#include "support.h"

namespace {

// splitmix64: the same sequence on every platform, unlike the standard
// library's distributions.
struct Random {
    std::uint64_t state = 0;
};

// The state advances by a constant, and only a mixed copy of it is returned. A seed therefore
// fixes the whole sequence, and one more or one fewer draw anywhere changes everything generated
// after it.
std::uint64_t next_random(Random& random) {
    std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 0 to bound - 1. The bound must not be 0, as it is the divisor of the remainder.
std::size_t below(Random& random, std::size_t bound) {
    return static_cast<std::size_t>(next_random(random) % bound);
}

// One draw is used whatever the percentage: 0 is never true, 100 is always true, and 30 is true
// for the rolls 0 to 29.
bool chance(Random& random, unsigned percent) {
    return below(random, 100) < percent;
}

// Text with line ends; with cr_percent above 0 it holds CR and ^Z bytes too.
std::string random_text(Random& random, std::size_t length, unsigned cr_percent = 0) {
    static const char LETTERS[] = "abcxyz 019\n";
    std::string text;
    text.reserve(length);
    for (std::size_t k = 0; k < length; ++k) {
        // With cr_percent 0 the test stops before drawing, so such a text costs exactly one draw
        // per byte.
        if (cr_percent > 0 && chance(random, cr_percent)) {
            text += chance(random, 50) ? '\r' : '\x1A';
        } else {
            // The - 1 leaves out the zero byte that ends the literal, so 11 characters remain to
            // choose from, one of them the line end.
            text += LETTERS[below(random, sizeof LETTERS - 1)];
        }
    }
    return text;
}

// Mostly short files; now and then one longer than a single read (128 KiB).
std::size_t random_length(Random& random) {
    // Of 100 rolls, 70 give 0 to 199 bytes, so empty files occur too, 26 give 200 to 5199, and 4
    // give 130000 to 133999, a range that lies on both sides of 131072, the 128 KiB of one read.
    std::size_t roll = below(random, 100);
    if (roll < 70) {
        return below(random, 200);
    }
    if (roll < 96) {
        return 200 + below(random, 5000);
    }
    return 130000 + below(random, 4000);
}

// What a generated tree pair holds.
enum Element {
    ELEMENT_SAME,
    ELEMENT_DIFFERENT,
    ELEMENT_CR_ONLY,     // text-same: the files differ in their CR bytes alone
    ELEMENT_CTRL_Z_ONLY, // text-same: the files differ in their ^Z bytes alone
    ELEMENT_ONE_BYTE,    // same length, one byte apart
    ELEMENT_ONE_SIDED_FILE,
    ELEMENT_ONE_SIDED_DIR,
    ELEMENT_FILE_VS_DIR,
    ELEMENT_LINK_LOOP, // a link to ".."
    ELEMENT_FIFO,
    ELEMENT_DANGLING_LINK,
    ELEMENT_UNREADABLE,
    // The number of elements, used as array size and loop bound; it has to stay last.
    ELEMENT_COUNT
};

// Indexed by Element, so the order here must follow the enumeration.
const char* ELEMENT_NAMES[ELEMENT_COUNT] = {
    "same",          "different", "CR only",   "^Z only", "one byte", "one-sided file",
    "one-sided dir", "file/dir",  "link loop", "FIFO",    "dangling", "unreadable"};

// The superuser reads files whatever their mode, so an unreadable file cannot be made by
// permissions when the tests run as root.
bool permissions_count() {
    return geteuid() != 0;
}

struct Generator {
    Random random;
    fs::path a, b;
    std::vector<fs::path> shared_dirs; // relative; the first is the top
    // Runs parallel to shared_dirs: depths[k] is the number of levels from the top to
    // shared_dirs[k].
    std::vector<std::size_t> depths;
    std::map<fs::path, std::set<std::string>> taken; // names in use, per directory
};

// Names are recorded by relative directory, not by side, so an entry placed on one side alone
// cannot meet an unrelated one of the same name on the other. A name already taken is drawn again.
std::string new_name(Generator& gen, const fs::path& dir) {
    // Digits sort before letters and '_' after them: the merge meets every order.
    static const char CHARS[] = "ABCXYZ019_";
    for (;;) {
        std::string name;
        std::size_t length = 1 + below(gen.random, 6);
        for (std::size_t k = 0; k < length; ++k) {
            name += CHARS[below(gen.random, sizeof CHARS - 1)];
        }
        if (chance(gen.random, 40)) {
            name += chance(gen.random, 50) ? ".TXT" : ".C";
        }
        if (gen.taken[dir].insert(name).second) {
            return name;
        }
    }
}

// One side of a pair, chosen at random.
const fs::path& either_side(Generator& gen) {
    return chance(gen.random, 50) ? gen.a : gen.b;
}

// The fixed names inside need no entry in the record of taken names: the directory itself has a
// fresh name and is not among the shared ones, so nothing else is placed in it.
void make_one_sided_dir(Generator& gen, const fs::path& where) {
    fs::create_directories(where);
    write_file(where / "IN.TXT", random_text(gen.random, random_length(gen.random)));
    if (chance(gen.random, 50)) {
        write_file(where / "SUB/DEEP.C", random_text(gen.random, random_length(gen.random)));
    }
}

void place(Generator& gen, Element element, const fs::path& dir) {
    Random& random = gen.random;
    const std::string name = new_name(gen, dir);
    const fs::path one = gen.a / dir / name;
    const fs::path two = gen.b / dir / name;
    // Decides which side gets which version, so that each kind of difference turns up in both
    // directions. It is drawn for every element, even where the case below has no use for it.
    const bool flip = chance(random, 50);
    switch (element) {
    case ELEMENT_SAME: {
        const std::string text = random_text(random, random_length(random), 2);
        write_file(one, text);
        write_file(two, text);
        return;
    }
    case ELEMENT_DIFFERENT: {
        const std::string text = random_text(random, random_length(random));
        // Half of the time the lengths agree, so that the sizes alone do not give the difference
        // away.
        std::string other = chance(random, 50) ? random_text(random, text.size())
                                               : random_text(random, random_length(random));
        // Two random texts can agree, most simply when both are empty. The letter q does not occur
        // in random_text, so appending it makes them differ for certain.
        if (plain_text(other) == plain_text(text)) {
            other += 'q';
        }
        write_file(one, text);
        write_file(two, other);
        return;
    }
    case ELEMENT_CR_ONLY: {
        // The added line end guarantees at least one CR in the other version; without it a text
        // lacking line ends would leave the two files identical.
        std::string text = random_text(random, random_length(random)) + "\n";
        std::string crlf;
        for (char c : text) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        write_file(one, flip ? crlf : text);
        write_file(two, flip ? text : crlf);
        return;
    }
    case ELEMENT_CTRL_Z_ONLY: {
        const std::string text = random_text(random, random_length(random));
        std::string with_z = text;
        // Inserts one to three ^Z bytes. The + 1 allows the position after the last byte, which is
        // also the only one an empty text has.
        for (std::size_t n = 1 + below(random, 3); n > 0; --n) {
            with_z.insert(below(random, with_z.size() + 1), 1, '\x1A');
        }
        write_file(one, flip ? with_z : text);
        write_file(two, flip ? text : with_z);
        return;
    }
    case ELEMENT_ONE_BYTE: {
        // At least one byte long, since there must be a byte to change.
        const std::string text = random_text(random, 1 + random_length(random));
        std::string other = text;
        char& changed = other[below(random, other.size())];
        changed = changed == 'q' ? 'r' : 'q';
        write_file(one, text);
        write_file(two, other);
        return;
    }
    case ELEMENT_ONE_SIDED_FILE:
        write_file(either_side(gen) / dir / name, random_text(random, random_length(random)));
        return;
    case ELEMENT_ONE_SIDED_DIR:
        make_one_sided_dir(gen, either_side(gen) / dir / name);
        return;
    case ELEMENT_FILE_VS_DIR:
        // Both paths carry the same name, a file on one side and a filled directory on the other.
        write_file(flip ? one : two, random_text(random, random_length(random)));
        make_one_sided_dir(gen, flip ? two : one);
        return;
    case ELEMENT_LINK_LOOP:
        // Only placed below the top, so that ".." is a directory open in the walk.
        fs::create_directory_symlink("..", one);
        // The link is on side A in each case; half of the time side B has it as well.
        if (flip) {
            fs::create_directory_symlink("..", two);
        }
        return;
    case ELEMENT_FIFO:
        // Side A gets the FIFO each time. Side B gets a FIFO in half of the cases, a regular file
        // in a quarter and nothing in the remaining quarter.
        ASSERT_EQ(mkfifo(one.c_str(), 0644), 0);
        if (flip) {
            ASSERT_EQ(mkfifo(two.c_str(), 0644), 0);
        } else if (chance(random, 50)) {
            write_file(two, "not a pipe\n");
        }
        return;
    case ELEMENT_DANGLING_LINK:
        fs::create_symlink("nowhere", flip ? one : two);
        if (chance(random, 50)) {
            // The file opposite the dangling link is 0 to 2 bytes long, so an empty one is among
            // the possible partners.
            write_file(flip ? two : one, random_text(random, below(random, 3)));
        }
        return;
    case ELEMENT_UNREADABLE: {
        const std::string text = random_text(random, random_length(random));
        write_file(one, text);
        write_file(two, chance(random, 50) ? text : text + "x");
        // The permissions go last, because the file could not be written once they were gone. The
        // other side stays readable, and its content may equal the unreadable one or differ by a
        // byte.
        fs::permissions(flip ? one : two, fs::perms::none);
        return;
    }
    case ELEMENT_COUNT:
        return;
    }
}

// Builds A and B under root from the seed: directories both sides have, a few
// levels deep, then one of every element and a couple of dozen more at random.
void generate_pair(const fs::path& root, std::uint64_t seed) {
    Generator gen;
    gen.random.state = seed;
    gen.a = root / "A";
    gen.b = root / "B";
    fs::create_directories(gen.a);
    fs::create_directories(gen.b);
    // The empty relative path stands for the top itself, so every later directory can find a
    // parent in the list from the start.
    gen.shared_dirs.push_back(fs::path());
    gen.depths.push_back(0);
    const std::size_t dir_count = 4 + below(gen.random, 4);
    for (std::size_t k = 0; k < dir_count; ++k) {
        // The first three make a chain three levels deep.
        std::size_t parent = k < 3 ? k : below(gen.random, gen.shared_dirs.size());
        // No shared directory lies more than three levels deep: a parent already at depth 3 is
        // replaced by the top.
        if (gen.depths[parent] >= 3) {
            parent = 0;
        }
        const fs::path dir = gen.shared_dirs[parent] / new_name(gen, gen.shared_dirs[parent]);
        fs::create_directories(gen.a / dir);
        fs::create_directories(gen.b / dir);
        gen.shared_dirs.push_back(dir);
        gen.depths.push_back(gen.depths[parent] + 1);
    }
    auto place_somewhere = [&](Element element) {
        std::size_t at = below(gen.random, gen.shared_dirs.size());
        // A link to ".." at the top would point out of the tree at the directory that holds both A
        // and B. The second draw leaves out index 0, and it has something to choose from because
        // at least four directories were made.
        if (element == ELEMENT_LINK_LOOP && at == 0) {
            at = 1 + below(gen.random, gen.shared_dirs.size() - 1);
        }
        place(gen, element, gen.shared_dirs[at]);
    };
    // One of each element first, so that no seed leaves a kind out; the random extras come on top.
    for (int e = 0; e < ELEMENT_COUNT; ++e) {
        if (e != ELEMENT_UNREADABLE || permissions_count()) {
            place_somewhere(static_cast<Element>(e));
        }
    }
    // Adds 12 to 27 draws. As root, a draw of the unreadable element places nothing, and the tree
    // ends up with fewer extras.
    for (std::size_t extra = 12 + below(gen.random, 16); extra > 0; --extra) {
        Element element = static_cast<Element>(below(gen.random, ELEMENT_COUNT));
        if (element != ELEMENT_UNREADABLE || permissions_count()) {
            place_somewhere(element);
        }
    }
}

struct Census {
    std::array<std::size_t, ELEMENT_COUNT> counts{};
    std::size_t entries = 0;
    std::size_t shared_depth = 0; // of the deepest directory both sides have
};

// Counts what the two trees really hold, from the file system, so that a
// generator fault cannot leave the comparison with nothing to find.
Census take_census(const fs::path& a, const fs::path& b) {
    // Both sides are gathered under the relative path. Where a side lacks the entry, its status
    // stays default-constructed, which fs::exists takes as absent.
    std::map<fs::path, std::array<fs::file_status, 2>> entries;
    const fs::path sides[2] = {a, b};
    for (int side = 0; side < 2; ++side) {
        for (auto it = fs::recursive_directory_iterator(sides[side]);
             it != fs::recursive_directory_iterator(); ++it) {
            // The status is that of a link itself, not of its target, and the iterator does not
            // enter linked directories by default, so the links to ".." cannot send it round in
            // circles.
            entries[it->path().lexically_relative(sides[side])][side] = it->symlink_status();
        }
    }
    auto is_dir = [](const fs::file_status& status) { return fs::is_directory(status); };
    Census census;
    for (const auto& [relative, status] : entries) {
        ++census.entries;
        const bool present[2] = {fs::exists(status[0]), fs::exists(status[1])};
        bool link = false;
        // Links are counted per side, so a loop present on both sides counts twice. They are dealt
        // with first, as the tests below would take a link opposite a file for something else.
        for (int side = 0; side < 2; ++side) {
            if (fs::is_symlink(status[side])) {
                link = true;
                const fs::path where = sides[side] / relative;
                if (fs::read_symlink(where) == "..") {
                    ++census.counts[ELEMENT_LINK_LOOP];
                } else if (!fs::exists(where)) {
                    ++census.counts[ELEMENT_DANGLING_LINK];
                }
            }
        }
        if (link) {
            continue;
        }
        if (fs::is_fifo(status[0]) || fs::is_fifo(status[1])) {
            ++census.counts[ELEMENT_FIFO];
            continue;
        }
        if (present[0] != present[1]) {
            const int side = present[0] ? 0 : 1;
            const fs::path parent = relative.parent_path();
            // Only the top of a one-sided subtree counts. If just A holds X with X/IN.TXT in it, X
            // is one one-sided directory, and IN.TXT is left out because its parent is not a
            // directory on both sides.
            const bool parent_shared =
                parent.empty() || (entries.count(parent) != 0 && is_dir(entries[parent][0]) &&
                                   is_dir(entries[parent][1]));
            if (parent_shared) {
                ++census.counts[is_dir(status[side]) ? ELEMENT_ONE_SIDED_DIR
                                                     : ELEMENT_ONE_SIDED_FILE];
            }
            continue;
        }
        if (is_dir(status[0]) && is_dir(status[1])) {
            // The depth is the number of names in the relative path: X/Y/Z counts as 3.
            census.shared_depth = std::max<std::size_t>(
                census.shared_depth,
                static_cast<std::size_t>(std::distance(relative.begin(), relative.end())));
            continue;
        }
        if (is_dir(status[0]) != is_dir(status[1])) {
            ++census.counts[ELEMENT_FILE_VS_DIR];
            continue;
        }
        // Judged by the mode bits before any content is read, because read_whole below needs both
        // files readable.
        if ((status[0].permissions() & fs::perms::owner_read) == fs::perms::none ||
            (status[1].permissions() & fs::perms::owner_read) == fs::perms::none) {
            ++census.counts[ELEMENT_UNREADABLE];
            continue;
        }
        const std::string one = read_whole(a / relative);
        const std::string two = read_whole(b / relative);
        auto tally = [](const std::string& text, char c) {
            return std::count(text.begin(), text.end(), c);
        };
        if (one == two) {
            ++census.counts[ELEMENT_SAME];
        } else if (plain_text(one) == plain_text(two)) {
            // The two tallies are independent: a pair that differs in both its CR and its ^Z bytes
            // counts for both elements.
            if (tally(one, '\r') != tally(two, '\r')) {
                ++census.counts[ELEMENT_CR_ONLY];
            }
            if (tally(one, '\x1A') != tally(two, '\x1A')) {
                ++census.counts[ELEMENT_CTRL_Z_ONLY];
            }
        } else if (one.size() == two.size() &&
                   std::inner_product(one.begin(), one.end(), two.begin(), std::size_t{0},
                                      std::plus<>(), std::not_equal_to<>()) == 1) {
            ++census.counts[ELEMENT_ONE_BYTE];
        } else {
            ++census.counts[ELEMENT_DIFFERENT];
        }
    }
    return census;
}

// How the engine is driven directly: its threads and read-ahead bounds.
struct EngineShape {
    // Many shapes below are written by position, so inserting or moving a field changes their
    // meaning without an error: {"four handles", 8, 1 << 15, 256 MiB, 4} relies on handle_budget
    // being the fifth.
    const char* name;
    unsigned threads;
    std::size_t window_entries = 1 << 15;
    std::uint64_t window_bytes = std::uint64_t{256} << 20;
    std::size_t handle_budget = 64;
    std::int64_t piece_min_size = std::int64_t{16} << 20;
    std::int64_t piece_size = std::int64_t{4} << 20;
    // Taken from a default EngineLimits, so shapes that do not mention batches run with the
    // engine's own setting.
    std::size_t batch_files = EngineLimits{}.batch_files;
};

// One thread and the default bounds: the run that the threaded and bounded ones are measured
// against.
const EngineShape SEQUENTIAL{"sequential", 1};

// The run as the command line makes it, from a "src:" line on; path2 empty
// lists path1. Merged, messages go into the report's stream, so that where
// they fall among the report's lines counts too.
RunResult run_engine(const std::vector<std::string>& options, const EngineShape& shape,
                     const std::string& path1, const std::string& path2,
                     void (*before_job)(std::size_t) = nullptr, bool merged = false) {
    RunState run;
    run.settings = settings_for(options);
    run.limits.threads = shape.threads;
    run.limits.window_entries = shape.window_entries;
    run.limits.window_bytes = shape.window_bytes;
    run.limits.handle_budget = shape.handle_budget;
    run.limits.piece_min_size = shape.piece_min_size;
    run.limits.piece_size = shape.piece_size;
    run.limits.batch_files = shape.batch_files;
    run.limits.before_job = before_job;
    return run_walk(run, path1, path2, merged);
}

// Makes the label for failure messages: {"/v", "/a"} becomes "{/v /a}" and no options become "{}".
// A size above 1 means that something already follows the brace and a space is due.
std::string joined(const std::vector<std::string>& words) {
    std::string text = "{";
    for (const std::string& word : words) {
        text += (text.size() > 1 ? " " : "") + word;
    }
    return text + "}";
}

const std::vector<std::vector<std::string>> COMPARE_OPTIONS = {
    {}, {"/a"}, {"/s"}, {"/f"}, {"/v"}, {"/v", "/a"}, {"/f", "/a"}, {"/s", "/v"}};
const std::vector<std::vector<std::string>> LIST_OPTIONS = {{}, {"/f"}};

// Each of the first three squeezes one bound while eight threads compete for it, and the last
// squeezes all three together. The values go by position: entries, bytes, handles.
const std::vector<EngineShape> SMALL_WINDOWS = {
    {"one entry in flight", 8, 1},
    {"one byte in flight", 8, 1 << 15, 1},
    {"four handles", 8, 1 << 15, std::uint64_t{256} << 20, 4},
    {"every bound at its smallest", 8, 1, 1, 4},
};

// The tool in a forked child whose open files are limited to nofile; the
// child sends back what it wrote.
RunResult run_tool_with_few_files(const std::vector<std::string>& args, const char* threads,
                                  rlim_t nofile) {
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return RunResult{};
    }
    // Text still waiting in the stdio buffers would be copied into the child by the fork and could
    // then be written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // Lowers the soft limit alone, and not above the hard one, which setrlimit would refuse.
        // Doing it in a child leaves the test process with its own limit.
        limit.rlim_cur = std::min(nofile, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(99);
        }
        RunResult result = run_tool(args, nullptr, threads);
        // The message is the status, the length of the output, the output and then the messages.
        // Status 1 with output "ab\n" and message "x" travels as "1\n3\nab\nx"; the length marks
        // where the output ends, whatever line ends it holds.
        std::string message = std::to_string(result.status) + "\n" +
                              std::to_string(result.out.size()) + "\n" + result.out + result.err;
        // A write to a pipe may take only part of the bytes, so the rest is offered again from
        // where it stopped.
        for (std::size_t at = 0; at < message.size();) {
            ssize_t n = write(channel[1], message.data() + at, message.size() - at);
            if (n <= 0) {
                _exit(98);
            }
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    // While the parent kept its own copy of the write end open, the read loop would never see the
    // end of the data.
    close(channel[1]);
    std::string message;
    char piece[4096];
    ssize_t n;
    // Everything is read before the child is waited for. A report larger than the pipe's buffer
    // would otherwise block the child in its write while the parent waits for it to end.
    while ((n = read(channel[0], piece, sizeof piece)) > 0) {
        message.append(piece, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    RunResult result;
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
        << "the child ended with " << wait_status;
    std::size_t first = message.find('\n');
    std::size_t second = message.find('\n', first + 1);
    // A child that ended early may have sent no complete head. The result then stays at its
    // defaults, as std::stoi would throw on an empty string.
    if (first == std::string::npos || second == std::string::npos) {
        return result;
    }
    result.status = std::stoi(message.substr(0, first));
    std::size_t out_size = std::stoul(message.substr(first + 1, second - first - 1));
    // The output starts right after the second line end and has the announced length; what remains
    // is the messages.
    result.out = message.substr(second + 1, out_size);
    result.err = message.substr(second + 1 + out_size);
    return result;
}

struct EngineTest : testing::Test {
    fs::path root;
    std::string a;
    std::string b;

    void SetUp() override {
        root = make_temp_dir();
        a = dos_path(root / "A");
        b = dos_path(root / "B");
    }
    void TearDown() override { remove_tree(root); }

    // Expects the two trees to be new, then counts them from the file system, so that a seed that
    // fails to produce some kind of entry shows up here and not as a comparison that passes with
    // little to compare.
    void generate(std::uint64_t seed) {
        generate_pair(root, seed);
        const Census census = take_census(root / "A", root / "B");
        for (int e = 0; e < ELEMENT_COUNT; ++e) {
            // As root the generator leaves this element out, so finding one would mean that the
            // two disagree.
            if (e == ELEMENT_UNREADABLE && !permissions_count()) {
                EXPECT_EQ(census.counts[e], 0u) << "seed " << seed;
            } else {
                EXPECT_GE(census.counts[e], 1u) << "seed " << seed << ": no " << ELEMENT_NAMES[e];
            }
        }
        EXPECT_GE(census.shared_depth, 3u) << "seed " << seed;
        EXPECT_GE(census.entries, 20u) << "seed " << seed;
        EXPECT_LE(census.entries, 200u) << "seed " << seed;
    }

    // Every setting of the comparison, and the listings of both trees: the
    // tool with 1, 2 and 64 threads, and the engine driven directly with one
    // thread and with small read-ahead bounds, give the same whole output.
    void expect_same_everywhere(std::uint64_t seed) {
        struct Run {
            std::vector<std::string> options;
            std::string path1, path2;
        };
        std::vector<Run> runs;
        for (const auto& options : COMPARE_OPTIONS) {
            runs.push_back({options, a, b});
        }
        for (const auto& options : LIST_OPTIONS) {
            runs.push_back({options, a, ""});
            runs.push_back({options, b, ""});
        }
        // An empty path2 marks a listing of path1 and is left out of the tool's arguments.
        for (const Run& run : runs) {
            std::vector<std::string> args = run.options;
            args.push_back(run.path1);
            if (!run.path2.empty()) {
                args.push_back(run.path2);
            }
            const std::string where = "seed " + std::to_string(seed) + ", options " +
                                      joined(run.options) +
                                      (run.path2.empty() ? " listing " + run.path1 : "");
            const RunResult reference = run_tool(args, nullptr, "1");
            // Fails when the trees no longer provoke any notice, in which case the comparisons
            // below would say nothing about messages.
            EXPECT_EQ(reference.status, 2) << where << ": the trees hold unreadable entries";
            for (const char* threads : {"2", "16", "64"}) {
                EXPECT_EQ(run_tool(args, nullptr, threads), reference)
                    << where << ", " << threads << " threads";
            }
            // Ties the two ways of running together: the engine driven directly must give what the
            // tool gives, so its results can serve as the reference for the shapes that are not
            // run through the tool.
            const RunResult direct = run_engine(run.options, SEQUENTIAL, run.path1, run.path2);
            EXPECT_EQ(direct, reference) << where << ": the engine driven directly";
            // Merged runs need a reference of their own, because the messages stand among the
            // report's lines there and the whole text differs from that of an unmerged run.
            const RunResult merged =
                run_engine(run.options, SEQUENTIAL, run.path1, run.path2, nullptr, true);
            for (const EngineShape& shape : SMALL_WINDOWS) {
                EXPECT_EQ(run_engine(run.options, shape, run.path1, run.path2), direct)
                    << where << ", " << shape.name;
                EXPECT_EQ(run_engine(run.options, shape, run.path1, run.path2, nullptr, true),
                          merged)
                    << where << ", " << shape.name << ", messages among the report";
            }
        }
    }
};

// The engine driven directly, with its statistics.
EngineStats run_with_stats(const std::vector<std::string>& options, const EngineShape& shape,
                           const std::string& path1, const std::string& path2) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunState run;
    EngineStats stats;
    run.settings = settings_for(options);
    // Only the threads, the entry window and the handle budget are taken from the shape. Its byte
    // window, piece sizes and batch size have no effect on these runs.
    run.limits.threads = shape.threads;
    run.limits.window_entries = shape.window_entries;
    run.limits.handle_budget = shape.handle_budget;
    run.output.out = out;
    run.output.err = err;
    // The engine fills in the caller's object through this pointer, so it has to outlive the walk.
    run.stats = &stats;
    if (path2.empty()) {
        list_tree(run, path1);
    } else {
        compare_trees(run, path1, path2);
    }
    // The trees measured this way must be readable throughout; a notice would mean that part of
    // the walk was cut off and the figures are too low.
    EXPECT_EQ(read_stream_text(err), "");
    std::fclose(out);
    std::fclose(err);
    return stats;
}

// Sibling directories of many entries: what is read ahead is bounded by the
// entries held, not by a count of directories.
TEST_F(EngineTest, ReadAheadHoldsAtMostTheWindowOfEntries) {
#if !VEMRO_WITH_THREADS
    GTEST_SKIP() << "built without threads: nothing is read ahead";
#endif
    constexpr std::size_t SIBLINGS = 8;
    constexpr std::size_t ENTRIES = 3000;
    for (const char* side : {"A", "B"}) {
        for (std::size_t d = 0; d < SIBLINGS; ++d) {
            const fs::path dir = root / side / ("d" + std::to_string(d));
            fs::create_directories(dir);
            for (std::size_t k = 0; k < ENTRIES; ++k) {
                // The files stay empty, so that entries are what fills the window and not content.
                std::FILE* f = std::fopen((dir / ("e" + std::to_string(k))).c_str(), "w");
                ASSERT_NE(f, nullptr);
                std::fclose(f);
            }
        }
    }
    // The limit below comes to 2 * 5000 + 2 * 2 * 3000 = 22000 entries. Both trees together hold 2
    // * 8 * 3000 = 48000, so reading ahead without a bound would go past it.
    const std::size_t window = 5000;
    for (unsigned threads : {2u, 8u, 16u}) {
        const EngineShape shape{"window", threads, window};
        const EngineStats stats = run_with_stats({"/f"}, shape, a, b);
        // Twice the window (listings read at once each take a share of it),
        // and the pairs the walk itself needs beyond it.
        EXPECT_LE(stats.most_entries_held, 2 * window + 2 * 2 * ENTRIES) << threads << " threads";
        // Without a started thread nothing would be read ahead, and the bound above would hold
        // without having been tested.
        EXPECT_GE(stats.threads_started, 1u);
    }
}

// A one-sided directory at every level of a deep tree, and few handles: the
// walk reopens nothing from far away, so it stays linear in the depth.
TEST_F(EngineTest, DeepTreeWithOneSidedDirectoriesIsWalkedInLinearTime) {
    constexpr std::size_t LEVELS = 1500;
    fs::path deep1 = root / "A";
    fs::path deep2 = root / "B";
    std::string relative;
    for (std::size_t k = 0; k < LEVELS; ++k) {
        relative += k == 0 ? "c" : "/c";
    }
    // Made with relative steps: the whole path is longer than the host takes.
    for (const fs::path& top : {deep1, deep2}) {
        fs::create_directories(top);
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (std::size_t k = 0; k < LEVELS; ++k) {
            if (top == deep1) {
                // Only A gets zz, which makes it one-sided at every level. It sorts after c, so in
                // name order its turn comes when everything below c is done and the walk has come
                // all the way back up.
                ASSERT_EQ(mkdirat(fd, "zz", 0755), 0);
            }
            ASSERT_EQ(mkdirat(fd, "c", 0755), 0);
            int next = openat(fd, "c", O_RDONLY | O_DIRECTORY);
            // The parent is closed as soon as its child is open, so no more than two directories
            // are open here at any depth. It is closed before the assertion so that a failed open
            // does not leave it behind.
            close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        close(fd);
    }
    for (unsigned threads : {1u, 4u}) {
        for (std::size_t budget : {8u, 64u}) {
            const EngineShape shape{"few handles", threads, 1 << 15, std::uint64_t{256} << 20,
                                    budget};
            const EngineStats stats = run_with_stats({"/v"}, shape, a, b);
            EXPECT_GE(stats.directories_opened, 2 * LEVELS);
            // The limit is 4 * 1500 = 6000 names. Going down from the top again for each level
            // would take 1 + 2 + ... + 1500 = 1125750 names for one tree alone.
            EXPECT_LE(stats.names_walked, 4 * LEVELS)
                << threads << " threads, " << budget << " handles";
            // A little above the budget is allowed: at most 10 handles for a budget of 8, and 66
            // for 64.
            EXPECT_LE(stats.most_handles_open, budget + 2);
        }
    }
}

// Few open files allowed: the walk waits for handles or lets go of those it
// can open again, and never takes a directory or file for unreadable that a
// larger limit would have read.
TEST_F(EngineTest, ReportsDoNotDependOnTheLimitOfOpenFiles) {
    for (std::uint64_t seed : {3u, 7u, 11u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        remove_tree(root);
        root = make_temp_dir();
        // The two paths contain the name of the temporary directory, so they have to be made again
        // whenever root changes.
        a = dos_path(root / "A");
        b = dos_path(root / "B");
        generate(seed);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"/a", a, b}, std::vector<std::string>{a}}) {
            // The reference runs in this process with its ordinary limit of open files and one
            // thread; each of the limited runs has a child process to itself.
            const RunResult reference = run_tool(args, nullptr, "1");
            for (rlim_t nofile : {24, 64, 128}) {
                for (const char* threads : {"1", "2", "16", "64"}) {
                    EXPECT_EQ(run_tool_with_few_files(args, threads, nofile), reference)
                        << joined(args) << ", " << nofile << " open files, " << threads
                        << " threads";
                }
            }
        }
    }
}

TEST_F(EngineTest, ReportsDoNotDependOnThreadsOrWindow) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        remove_tree(root);
        root = make_temp_dir();
        a = dos_path(root / "A");
        b = dos_path(root / "B");
        generate(seed);
        expect_same_everywhere(seed);
    }
}

// Pairs of one directory around the sizes where a batch's first reads end:
// empty, short, a page, a piece (READ_SIZE) and next to it, several pieces;
// each identical, a byte apart in the middle or at the end, the same text
// with CR LF, or a byte longer. More than a chunk of entries, with a FIFO
// pair, a one-sided file and a name that is a file on one side only.
void make_batch_pairs(const fs::path& root) {
    const std::size_t sizes[] = {
        0, 1, 4096, READ_SIZE - 1, READ_SIZE, READ_SIZE + 1, 3 * READ_SIZE + 7};
    // A fixed seed, so the contents are the same in every run.
    Random random{99};
    const fs::path one = root / "A" / "MANY";
    const fs::path two = root / "B" / "MANY";
    fs::create_directories(one);
    fs::create_directories(two);
    int k = 0;
    for (std::size_t size : sizes) {
        const std::string text = random_text(random, size);
        // Kind 0 is the identical pair. Flipping the lowest bit in kinds 1 and 2 turns no byte of
        // random_text into CR or ^Z, so the change is one of text.
        for (int kind = 0; kind < 5; ++kind) {
            std::string other = text;
            // An empty text has no middle or last byte to change, so for size 0 the kinds 1 and 2
            // remain identical pairs.
            if (kind == 1 && !other.empty()) {
                other[other.size() / 2] ^= 1;
            } else if (kind == 2 && !other.empty()) {
                other.back() ^= 1;
            } else if (kind == 3) {
                other.clear();
                for (char c : text) {
                    other += c == '\n' ? std::string("\r\n") : std::string(1, c);
                }
                // With the ^Z the two files differ in their bytes even when the text has no line
                // end, or is empty.
                other += '\x1A';
            } else if (kind == 4) {
                other += 'x';
            }
            // Counting from 10 keeps the names at two digits, P10 to P44 for the 7 * 5 pairs, so
            // that the order by name is the order in which they were made.
            const std::string name = "P" + std::to_string(10 + k++);
            write_file(one / name, text);
            write_file(two / name, other);
        }
    }
    // Adds 40 short identical pairs; with the 35 above and the three R names, side A has 78
    // entries.
    for (int extra = 0; extra < 40; ++extra) {
        const std::string name = "Q" + std::to_string(10 + extra);
        write_file(one / name, name);
        write_file(two / name, name);
    }
    ASSERT_EQ(mkfifo((one / "R1").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((two / "R1").c_str(), 0644), 0);
    write_file(one / "R2", "one side");
    write_file(one / "R3", "a file");
    fs::create_directories(two / "R3");
}

// Batches of any size, at one thread and at eight with few handles, judge
// every entry as files opened one after another do.
TEST_F(EngineTest, BatchesChangeNothing) {
    // The reference: a single thread and a batch size of 0, against which every batched shape is
    // held.
    const EngineShape plain{.name = "one file after another", .threads = 1, .batch_files = 0};
    const EngineShape shapes[] = {
        {.name = "batches", .threads = 1},
        {.name = "batches of four files", .threads = 1, .batch_files = 4},
        {.name = "batches, 8 threads", .threads = 8},
        {.name = "batches, 8 threads, 16 handles", .threads = 8, .handle_budget = 16},
    };
    for (std::uint64_t seed : {0u, 5u, 9u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        remove_tree(root);
        root = make_temp_dir();
        a = dos_path(root / "A");
        b = dos_path(root / "B");
        // Seed 0 selects the hand-made pairs around the read sizes; the other seeds give generated
        // trees.
        if (seed == 0) {
            make_batch_pairs(root);
        } else {
            generate(seed);
        }
        std::vector<std::pair<std::vector<std::string>, std::string>> runs;
        for (const auto& options : COMPARE_OPTIONS) {
            runs.push_back({options, b});
        }
        for (const auto& options : LIST_OPTIONS) {
            runs.push_back({options, ""});
        }
        // An empty path2 makes run_engine list the first tree instead of comparing.
        for (const auto& [options, path2] : runs) {
            const RunResult reference = run_engine(options, plain, a, path2);
            for (const EngineShape& shape : shapes) {
                EXPECT_EQ(run_engine(options, shape, a, path2), reference)
                    << joined(options) << (path2.empty() ? " listing" : "") << ", " << shape.name;
            }
        }
    }
}

// Where the hook replaces entries after the listing, before the job that
// judges them (job 1 lists the top, job 2 judges its entries). Set by the
// test before each run.
fs::path replaced_root;

// Runs inside the engine before each job, but acts only once the names are known and their files
// not yet judged. Any other job number leaves the tree alone.
void replace_entries(std::size_t number) {
    if (number != 2) {
        return;
    }
    const fs::path two = replaced_root / "B";
    // The old file has to go first, as neither mkfifo nor the calls that follow replace an
    // existing file with something else.
    fs::remove(two / "F3");
    EXPECT_EQ(mkfifo((two / "F3").c_str(), 0644), 0);
    fs::remove(two / "F5");
    fs::create_directories(two / "F5");
    fs::remove(two / "F7");
    // Reading this device never comes to an end, so a walk that took it for an ordinary file would
    // hang.
    fs::create_symlink("/dev/zero", two / "F7");
    fs::remove(replaced_root / "A" / "F8");
    // F9 is overwritten in place and grows from 10 to 23 bytes. It remains a regular file, so no
    // notice is expected for it, only a judgment by what it holds now.
    write_file(two / "F9", "grown since the listing");
}

// Both sides start out identical, so whatever the report shows comes from the replacements. The
// untouched files between the replaced ones let a batch hold both kinds.
void make_replaced_tree(const fs::path& root) {
    for (int k = 0; k < 10; ++k) {
        const std::string name = "F" + std::to_string(k);
        write_file(root / "A" / name, "content " + name);
        write_file(root / "B" / name, "content " + name);
    }
}

// Entries that turned into a FIFO, a directory, a device or nothing since
// they were listed get the notice of a lone open, and nothing blocks.
TEST_F(EngineTest, EntriesReplacedAfterTheListingAreJudgedAsAlone) {
    const EngineShape plain{.name = "one file after another", .threads = 1, .batch_files = 0};
    const EngineShape shapes[] = {
        {.name = "batches", .threads = 1},
        {.name = "batches of four files", .threads = 1, .batch_files = 4},
        {.name = "batches, 4 threads", .threads = 4},
    };
    // The hook is a plain function pointer and cannot carry the path itself.
    replaced_root = root;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"/a"}, std::vector<std::string>{"/v"}}) {
        // Every run changes the tree, so each one gets a new tree at the same place; a, b and
        // replaced_root therefore stay valid.
        remove_tree(root);
        fs::create_directories(root);
        make_replaced_tree(root);
        const RunResult reference = run_engine(options, plain, a, b, replace_entries);
        // The notices are expected in the order of the names, not in the order in which the hook
        // made the changes or the jobs met them.
        const std::string notices = "cannot read " + b + "\\F3: not a regular file\n" +
                                    "cannot read " + b + "\\F5: Is a directory\n" + "cannot read " +
                                    b + "\\F7: not a regular file\n" + "cannot read " + a +
                                    "\\F8: No such file or directory\n";
        EXPECT_EQ(reference.err, notices) << joined(options);
        for (const EngineShape& shape : shapes) {
            remove_tree(root);
            fs::create_directories(root);
            make_replaced_tree(root);
            EXPECT_EQ(run_engine(options, shape, a, b, replace_entries), reference)
                << joined(options) << ", " << shape.name;
        }
    }
}

// Which jobs the hook delays, and what it saw. Set by the test before a run
// and read by the engine's threads during it.
std::atomic<std::size_t> delay_first{0};
// 0 turns the periodic delay off, leaving only the jobs below delay_first.
std::atomic<std::size_t> delay_every{0};
std::atomic<std::size_t> delayed{0};
std::mutex seen_mutex;
// Slot n becomes 1 when job n has started. Guarded by seen_mutex while a run is on.
std::vector<char> seen_numbers;

// Later jobs overtake the delayed ones, and delays of different lengths
// reorder even the delayed among themselves.
void delay_chosen(std::size_t number) {
    {
        // The lock ends with this block, before the sleep; held any longer, it would make the
        // other threads wait too and no job could overtake a delayed one.
        std::lock_guard<std::mutex> lock(seen_mutex);
        if (seen_numbers.size() <= number) {
            seen_numbers.resize(number + 1, 0);
        }
        seen_numbers[number] = 1;
    }
    const std::size_t every = delay_every.load();
    // With first 4 and every 0, jobs 1 to 3 are delayed; with first 0 and every 3, jobs 1, 4, 7
    // and so on. The test for every > 0 comes first because a remainder by 0 is undefined.
    if (number < delay_first.load() || (every > 0 && number % every == 1)) {
        ++delayed;
        // Between 2 and 5 milliseconds: job 1 sleeps 3, job 4 sleeps 2 and job 7 sleeps 5.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + number % 4));
    }
}

TEST_F(EngineTest, TasksFinishingOutOfOrderChangeNothing) {
    struct Pattern {
        std::size_t first;
        std::size_t every;
    };
    // The first delays only the start of the walk, the next two delay jobs throughout, and the
    // last delays job 1 and then every fifth from there, 6, 11 and so on.
    const Pattern patterns[] = {{4, 0}, {0, 3}, {0, 2}, {2, 5}};
    const std::vector<std::vector<std::string>> settings = {{}, {"/v", "/a"}, {"/f", "/a"}};
    const EngineShape shapes[] = {{"8 threads", 8}, {"8 threads, one entry in flight", 8, 1}};
    for (std::uint64_t seed : {101u, 202u, 303u}) {
        remove_tree(root);
        root = make_temp_dir();
        a = dos_path(root / "A");
        b = dos_path(root / "B");
        generate(seed);
        struct Run {
            std::vector<std::string> options;
            std::string path2;
        };
        std::vector<Run> runs;
        for (const auto& options : settings) {
            runs.push_back({options, b});
        }
        runs.push_back({{}, ""});
        for (const Run& run : runs) {
            const RunResult reference = run_engine(run.options, SEQUENTIAL, a, run.path2);
            for (const Pattern& pattern : patterns) {
                for (const EngineShape& shape : shapes) {
                    // All of the hook's state is set again before each run, since the checks after
                    // it must see the marks of this run alone.
                    delay_first = pattern.first;
                    delay_every = pattern.every;
                    delayed = 0;
                    seen_numbers.clear();
                    const RunResult delayed_run =
                        run_engine(run.options, shape, a, run.path2, delay_chosen);
                    const std::string where = "seed " + std::to_string(seed) + ", options " +
                                              joined(run.options) +
                                              (run.path2.empty() ? " listing" : "") + ", first " +
                                              std::to_string(pattern.first) + " every " +
                                              std::to_string(pattern.every) + ", " + shape.name;
                    EXPECT_EQ(delayed_run, reference) << where;
                    // A pattern that delayed no job would leave the order of finishing untested.
                    EXPECT_GT(delayed.load(), 0u) << where;
                    // Every job ran; they are numbered from 1.
                    EXPECT_GT(seen_numbers.size(), 10u) << where;
                    // Slot 0 is skipped, as no job has that number. A zero in any later slot means
                    // that a higher number started while this one did not.
                    EXPECT_EQ(std::count(seen_numbers.begin() + 1, seen_numbers.end(), 0), 0)
                        << where;
                }
            }
        }
    }
}

// Large pairs compared and large files summed in pieces on a pool.
constexpr std::int64_t PIECE = 64 * 1024;

struct PieceTest : testing::Test {
    fs::path root;
    HeldNotices held;

    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override { remove_tree(root); }
};

// Every file of any size in pieces of PIECE bytes, on four workers.
const EngineShape IN_PIECES{"in pieces", 4, 1 << 15, std::uint64_t{256} << 20, 64, 0, PIECE};

// The verdict the engine gives the pair of files one/f and two/f in pieces,
// read from the mark of its line in the report (shown with /a).
Verdict verdict_in_pieces(const fs::path& one, const fs::path& two) {
    // Takes the two directories, not the files. Each holds just the one file f, so the report has
    // a single line to read the mark from.
    RunResult result = run_engine({"/a"}, IN_PIECES, dos_path(one), dos_path(two));
    // Finds the line with the top directory's lone backslash. Counting from the line end before
    // it, the backslash is at 1, its line end at 2, the indentation at 3 and 4, and the mark at 5.
    std::size_t top = result.out.find("\n\\\n");
    // A report of fewer than top + 6 characters has no mark to read. This, or any message, counts
    // as unreadable, a verdict that no case expects.
    if (!result.err.empty() || top == std::string::npos || result.out.size() < top + 6) {
        return VERDICT_UNREADABLE;
    }
    switch (result.out[top + 5]) { // "  M f": the mark after the indentation
    case ' ':
        return VERDICT_SAME;
    case '=':
        return VERDICT_TEXT_SAME;
    case '*':
        return VERDICT_DIFFERENT;
    default:
        return VERDICT_UNREADABLE;
    }
}

TEST_F(PieceTest, VerdictsMatchTheSequentialComparison) {
    Random random{7};
    const std::size_t piece = static_cast<std::size_t>(PIECE);
    const std::string base = random_text(random, 4 * piece + 123); // five pieces, the last short
    const std::string whole = base.substr(0, 4 * piece);           // four whole pieces
    // The text comes in by value, so the base stays as it was. The new byte is a letter, which
    // makes the change a difference of text, not just of CR or ^Z bytes.
    auto changed = [](std::string text, std::size_t at) {
        text[at] = text[at] == 'q' ? 'r' : 'q';
        return text;
    };
    // An insertion shifts all that follows it by its length, so the pieces of the two files no
    // longer line up although their text is the same.
    auto inserted = [](std::string text, std::size_t at, const char* what) {
        return text.insert(at, what);
    };
    std::string crlf;
    for (char c : base) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    struct Case {
        const char* name;
        std::string one, two;
        Verdict expected;
    };
    // The offsets sit on both sides of the piece boundaries: with pieces of 65536 bytes, piece - 1
    // is the last byte of the first piece and piece the first byte of the second.
    const std::vector<Case> cases = {
        {"identical", base, base, VERDICT_SAME},
        {"identical, whole pieces", whole, whole, VERDICT_SAME},
        {"identical, shorter than a piece", base.substr(0, 1000), base.substr(0, 1000),
         VERDICT_SAME},
        {"both empty", "", "", VERDICT_SAME},
        {"first byte", base, changed(base, 0), VERDICT_DIFFERENT},
        {"in the first piece", base, changed(base, 1234), VERDICT_DIFFERENT},
        {"last byte of the first piece", base, changed(base, piece - 1), VERDICT_DIFFERENT},
        {"first byte of the second piece", base, changed(base, piece), VERDICT_DIFFERENT},
        {"last byte of a middle piece", base, changed(base, 3 * piece - 1), VERDICT_DIFFERENT},
        {"first byte of a middle piece", base, changed(base, 2 * piece), VERDICT_DIFFERENT},
        {"in the last piece", base, changed(base, 4 * piece + 50), VERDICT_DIFFERENT},
        {"last byte", base, changed(base, base.size() - 1), VERDICT_DIFFERENT},
        {"last byte, whole pieces", whole, changed(whole, whole.size() - 1), VERDICT_DIFFERENT},
        {"one byte longer", base, base + "x", VERDICT_DIFFERENT},
        {"one byte shorter", base, base.substr(0, base.size() - 1), VERDICT_DIFFERENT},
        {"a piece longer", whole, whole + base.substr(0, piece), VERDICT_DIFFERENT},
        {"empty against text", "", "x", VERDICT_DIFFERENT},
        {"CR ends the last piece", base, inserted(base, piece - 1, "\r"), VERDICT_TEXT_SAME},
        {"CR starts a piece", base, inserted(base, piece, "\r"), VERDICT_TEXT_SAME},
        {"^Z ends a middle piece", base, inserted(base, 3 * piece - 1, "\x1A"), VERDICT_TEXT_SAME},
        {"CR and ^Z across a boundary", base, inserted(base, 2 * piece - 1, "\r\x1A\r"),
         VERDICT_TEXT_SAME},
        {"CR LF line ends", base, crlf, VERDICT_TEXT_SAME},
        {"^Z appended", whole, whole + "\x1A", VERDICT_TEXT_SAME},
        {"CRs appended past a piece", whole, whole + std::string(piece + 7, '\r'),
         VERDICT_TEXT_SAME},
        {"empty against ^Z", "", "\x1A", VERDICT_TEXT_SAME},
        {"CR early, a difference late", base, changed(inserted(base, 10, "\r"), base.size() - 3),
         VERDICT_DIFFERENT},
        {"CR LF line ends, one byte apart", base, changed(crlf, crlf.size() / 2 + 1),
         VERDICT_DIFFERENT},
    };
    fs::create_directories(root / "one");
    fs::create_directories(root / "two");
    const std::string path1 = dos_path(root / "one" / "f");
    const std::string path2 = dos_path(root / "two" / "f");
    for (const Case& c : cases) {
        write_file(root / "one" / "f", c.one);
        write_file(root / "two" / "f", c.two);
        // Each pair is judged both ways round, because the verdict must not depend on which file
        // is longer or holds the extra bytes.
        for (bool forward : {true, false}) {
            const std::string& first = forward ? path1 : path2;
            const std::string& second = forward ? path2 : path1;
            const Verdict sequential = compare_files(first, second, held);
            const Verdict in_pieces = forward ? verdict_in_pieces(root / "one", root / "two")
                                              : verdict_in_pieces(root / "two", root / "one");
            // Both results are held against the expected verdict and not just against each other,
            // so an error shared by the two ways cannot pass. Comparing names makes a failure
            // readable.
            EXPECT_STREQ(verdict_name(sequential), verdict_name(c.expected))
                << c.name << (forward ? "" : ", backward");
            EXPECT_STREQ(verdict_name(in_pieces), verdict_name(c.expected))
                << c.name << (forward ? "" : ", backward") << ", in pieces";
        }
    }
    // The notices of all sequential comparisons collect in held; none may have come up, as every
    // file here can be read.
    EXPECT_EQ(held.count, 0u);
    EXPECT_EQ(held.text, "");
}

// Puts all four figures into one string, so that a single comparison covers them and a failure
// shows them together. The casts match the sizes to %lld whatever type std::int64_t is on the
// host.
std::string figures(const FileChecksums& sums) {
    char text[80];
    std::snprintf(text, sizeof text, "raw %lld/%04X text %lld/%04X",
                  static_cast<long long>(sums.raw_size), sums.raw_crc,
                  static_cast<long long>(sums.text_size), sums.text_crc);
    return text;
}

TEST_F(PieceTest, ChecksumsMatchTheSequentialFigures) {
    Random random{11};
    std::vector<std::size_t> lengths = {0,
                                        1,
                                        2,
                                        static_cast<std::size_t>(PIECE - 1),
                                        static_cast<std::size_t>(PIECE),
                                        static_cast<std::size_t>(PIECE + 1),
                                        static_cast<std::size_t>(2 * PIECE),
                                        static_cast<std::size_t>(3 * PIECE),
                                        static_cast<std::size_t>(5 * PIECE - 1)};
    for (int k = 0; k < 12; ++k) {
        // Adds lengths from 0 to 6 * 65536 - 1 = 393215, most of which end somewhere inside a
        // piece.
        lengths.push_back(below(random, static_cast<std::size_t>(6 * PIECE)));
    }
    const fs::path where = root / "file";
    const std::string path = dos_path(where);
    for (std::size_t length : lengths) {
        // From almost no CR and ^Z bytes to mostly them.
        for (unsigned percent : {1u, 30u, 95u}) {
            const std::string content = random_text(random, length, percent);
            write_file(where, content);
            // The expected figures come from the content in memory, in one pass each: the raw ones
            // over all bytes, the text ones over what plain_text leaves.
            const std::string text = plain_text(content);
            FileChecksums expected;
            expected.raw_size = static_cast<std::int64_t>(content.size());
            expected.raw_crc = crc16_update(
                content.size(), reinterpret_cast<const unsigned char*>(content.data()), 0);
            expected.text_size = static_cast<std::int64_t>(text.size());
            expected.text_crc =
                crc16_update(text.size(), reinterpret_cast<const unsigned char*>(text.data()), 0);
            for (bool in_pieces : {false, true}) {
                FileHandle file;
                HostError error;
                ASSERT_TRUE(open_file(path, file, error)) << error.reason;
                std::vector<unsigned char> buffer(READ_SIZE);
                FileChecksums sums;
                // For an empty file the loop does not run at all, so default FileChecksums must
                // already be the figures of no bytes.
                if (in_pieces) {
                    // Each piece on its own, combined in file order.
                    for (std::int64_t at = 0; at < file.size; at += PIECE) {
                        FileChecksums piece;
                        std::string reason;
                        // The end is cut to the file's size: 65537 bytes give the stretches 0 to
                        // 65536 and 65536 to 65537.
                        ASSERT_TRUE(sum_stretch(file, at, std::min(at + PIECE, file.size),
                                                buffer.data(), piece, reason))
                            << reason;
                        // The order of joining matters, because a CRC depends on the order of the
                        // bytes; pieces joined in another order would give a different figure.
                        append_checksums(sums, piece);
                    }
                } else {
                    std::string reason;
                    EXPECT_TRUE(file_checksums(file, buffer.data(), sums, reason)) << reason;
                }
                close_file(file);
                EXPECT_EQ(figures(sums), figures(expected))
                    << "length " << length << ", " << percent << "% CR and ^Z"
                    << (in_pieces ? ", in pieces" : "");
            }
        }
    }
    EXPECT_EQ(held.count, 0u);
    EXPECT_EQ(held.text, "");
}

} // namespace
