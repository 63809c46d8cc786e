#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "cli/run.h"
#include "compare/compare_report.h"
#include "content/crc16.h"
#include "listing/listing_report.h"
#include "output/output.h"

#ifdef _WIN32
fs::path make_temp_dir() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = fs::temp_directory_path() / ("vemro-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(dir, error)) {
            return dir;
        }
    }
    ADD_FAILURE() << "cannot make a temporary directory";
    return fs::path();
}
#else
fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vemro-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return fs::path();
    }
    return fs::path(made);
}
#endif

std::FILE* temp_file() {
#ifdef _WIN32
    // msvcrt's tmpfile makes its file in the root of the current drive, which
    // a user may not write to. This one lies in the temporary directory and
    // goes when it is closed ("D").
    std::random_device seed;
    const fs::path path = fs::temp_directory_path() / ("vemro-" + std::to_string(seed()) + "-" +
                                                       std::to_string(seed()) + ".tmp");
    return _wfopen(path.c_str(), L"w+bD");
#else
    return std::tmpfile();
#endif
}

fs::path utf8_path(std::string_view bytes) {
#ifdef _WIN32
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return fs::path(std::string(bytes));
#endif
}

bool under_wine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

void remove_tree(const fs::path& dir) {
    std::error_code ignored;
    // Unreadable directories made by a test must become removable again.
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(dir, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string golden_output(const std::string& file, const std::string& dir1,
                          const std::string& dir2) {
    std::string text = read_whole(fs::path(VEMRO_SOURCE_DIR) / "tests" / "golden" / file);
    EXPECT_FALSE(text.empty()) << "no tests/golden/" << file;
    for (const auto& [mark, path] : {std::pair{"@DIR1@", &dir1}, std::pair{"@DIR2@", &dir2}}) {
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) {
            text.replace(at, std::string_view(mark).size(), *path);
        }
    }
    return text;
}

std::string dos_path(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
#ifdef _WIN32
    // Already "C:\x\y", but perhaps with a trailing backslash.
    if (text.size() > 3 && text.back() == '\\') {
        text.pop_back();
    }
    return text;
#else
    if (text.size() > 1 && text.back() == '\\') {
        text.pop_back();
    }
    return "C:" + text;
#endif
}

bool operator==(const RunResult& a, const RunResult& b) {
    return a.out == b.out && a.err == b.err && a.status == b.status;
}

void PrintTo(const RunResult& result, std::ostream* os) {
    *os << "{status " << result.status << ", out:\n"
        << result.out << "--- err:\n"
        << result.err << "---}";
}

namespace {

#ifdef _WIN32
std::wstring wide(std::string_view text) {
    std::wstring result(text.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                result.data(), static_cast<int>(result.size()));
    result.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return result;
}

// One argument as the C runtime's parser of the command line reads it back.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double before a quote, which gets one of its own.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// Standard output and error of the tool are text streams: every line feed
// must have gone out as CR LF.
std::string from_text_stream(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
        } else if (bytes[i] == '\n') {
            ADD_FAILURE() << "a line feed without a carriage return at byte " << i;
        }
        text += bytes[i];
    }
    return text;
}
#else
std::string read_fd(int fd) {
    std::string text;
    char piece[4096];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) {
        text.append(piece, static_cast<std::size_t>(n));
    }
    return text;
}
#endif

} // namespace

std::string read_stream_text(std::FILE* stream) {
    std::string text;
    std::fflush(stream);
    std::rewind(stream);
    char piece[4096];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, stream)) > 0) {
        text.append(piece, n);
    }
    return text;
}

namespace {

// The whole run with the report and the messages going to the given streams.
int run_into(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
             const char* threads) {
    CommandLine line = command_line("vemro", args);
    return run_vemro(line.argc(), line.argv.data(), out, err, threads);
}

#ifndef _WIN32
// Directories readable and searchable by others, files readable; links are
// left alone (changing one would change what it leads to).
void open_to_others(const fs::path& root) {
    const fs::perms dir_bits = fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    std::error_code ignored;
    fs::permissions(root, dir_bits, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        fs::file_status status = it->symlink_status(ignored);
        if (fs::is_directory(status)) {
            fs::permissions(it->path(), dir_bits, fs::perm_options::add, ignored);
        } else if (fs::is_regular_file(status)) {
            fs::permissions(it->path(), fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add, ignored);
        }
    }
}

// The child's exit status when it could not make the run; the tool itself
// exits with 0, 1 or 2.
constexpr int NOT_RUN = 125;

// In the forked child: drop to user 65534, check that the tree is reachable
// and the closed paths are not, then run. Why it could not run goes to err.
int run_in_child_as_nobody(const std::vector<std::string>& args, const fs::path& root,
                           const std::vector<fs::path>& closed, std::FILE* out, std::FILE* err) {
    // The working directory may be one that user 65534 cannot enter.
    if (chdir("/") != 0) {
        std::fprintf(err, "cannot change to /: %s", std::strerror(errno));
        return NOT_RUN;
    }
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        std::fprintf(err, "cannot drop to user 65534: %s", std::strerror(errno));
        return NOT_RUN;
    }
    if (access(root.c_str(), R_OK | X_OK) != 0) {
        std::fprintf(err, "the temporary directory %s is out of reach of user %d (%s)",
                     root.parent_path().c_str(), static_cast<int>(geteuid()), std::strerror(errno));
        return NOT_RUN;
    }
    for (const fs::path& path : closed) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            std::fprintf(err, "permission bits do not stop reads here (%s opens)", path.c_str());
            return NOT_RUN;
        }
    }
    return run_into(args, out, err, nullptr);
}
#endif

} // namespace

RunResult run_tool(const std::vector<std::string>& args, std::FILE* report, const char* threads) {
    std::FILE* out = temp_file();
    std::FILE* err = temp_file();
    RunResult result;
    result.status = run_into(args, report != nullptr ? report : out, err, threads);
    result.out = read_stream_text(out);
    result.err = read_stream_text(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

Settings settings_for(const std::vector<std::string>& options) {
    Settings settings;
    for (const std::string& option : options) {
        if (option == "/a") {
            settings.show_same = true;
        } else if (option == "/s") {
            settings.show_one_sided = false;
            settings.show_same = true;
        } else if (option == "/f") {
            settings.full_compare = false;
        } else if (option == "/v") {
            settings.verbose = true;
        }
    }
    return settings;
}

RunResult run_walk(RunState& run, const std::string& path1, const std::string& path2, bool merged) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = merged ? out : std::tmpfile();
    run.output.out = out;
    run.output.err = err;
    report(run.output, "src: %s\n", path1.c_str());
    if (path2.empty()) {
        list_tree(run, path1);
    } else {
        report(run.output, "dst: %s\n", path2.c_str());
        compare_trees(run, path1, path2);
    }
    RunResult result;
    result.status = run.output.notice_count > 0 ? 2 : run.output.difference_count > 0 ? 1 : 0;
    result.out = read_stream_text(out);
    if (!merged) {
        result.err = read_stream_text(err);
        std::fclose(err);
    }
    std::fclose(out);
    return result;
}

#ifdef _WIN32
RunResult run_binary(const std::vector<std::string>& args, const fs::path& cwd) {
    RunResult result = run_binary_bytes(args, cwd);
    result.out = from_text_stream(result.out);
    result.err = from_text_stream(result.err);
    return result;
}

RunResult run_binary_bytes(const std::vector<std::string>& args, const fs::path& cwd) {
    RunResult result;
    const fs::path dir = make_temp_dir();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open_inherited = [&](const std::wstring& name, DWORD access, DWORD creation) {
        return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE in = open_inherited(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open_inherited((dir / "out").wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = open_inherited((dir / "err").wstring(), GENERIC_WRITE, CREATE_ALWAYS);

    std::wstring line;
    append_argument(line, wide(VEMRO_BINARY));
    for (const std::string& arg : args) {
        append_argument(line, wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring where = cwd.empty() ? std::wstring() : cwd.wstring();
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       where.empty() ? nullptr : where.c_str(), &startup, &process) != 0) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << VEMRO_BINARY << ": error " << GetLastError();
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    result.out = read_whole(dir / "out");
    result.err = read_whole(dir / "err");
    remove_tree(dir);
    return result;
}
#else
RunResult run_binary_bytes(const std::vector<std::string>& args, const fs::path& cwd) {
    return run_binary(args, cwd);
}

RunResult run_binary(const std::vector<std::string>& args, const fs::path& cwd) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CommandLine line = binary_command_line(VEMRO_BINARY, args);
    RunResult result;
    pid_t child = fork();
    if (child == 0) {
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        execv(line.argv[0], line.argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    std::rewind(out);
    std::rewind(err);
    result.out = read_fd(fileno(out));
    result.err = read_fd(fileno(err));
    std::fclose(out);
    std::fclose(err);
    return result;
}
#endif

#ifdef _WIN32
NobodyRun run_tool_as_nobody(const std::vector<std::string>&, const fs::path&,
                             const std::vector<fs::path>&) {
    NobodyRun run;
    run.skip = "Windows has no user 65534 to drop to, nor permission bits";
    return run;
}
#else
NobodyRun run_tool_as_nobody(const std::vector<std::string>& args, const fs::path& root,
                             const std::vector<fs::path>& closed) {
    open_to_others(root);
    for (const fs::path& path : closed) {
        fs::permissions(path, fs::perms::none);
    }
    // Opened before the fork, so that the child writes where the parent reads.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fflush(nullptr); // nothing buffered before the fork is written twice
    pid_t child = fork();
    if (child == 0) {
        int status = run_in_child_as_nobody(args, root, closed, out, err);
        std::fflush(out);
        std::fflush(err);
        _exit(status);
    }
    int wait_status = 0;
    NobodyRun run;
    if (child < 0 || waitpid(child, &wait_status, 0) != child) {
        ADD_FAILURE() << "cannot run a child: " << std::strerror(errno);
    } else {
        run.result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        run.result.out = read_stream_text(out);
        run.result.err = read_stream_text(err);
        if (run.result.status == NOT_RUN) {
            run.skip = run.result.err;
        }
    }
    std::fclose(out);
    std::fclose(err);
    return run;
}
#endif

void TwoTrees::SetUp() {
    root = make_temp_dir();
    fs::create_directories(root / "A");
    fs::create_directories(root / "B");
    a = dos_path(root / "A");
    b = dos_path(root / "B");
    heading = "src: " + a + "\ndst: " + b + "\n";
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
    case VERDICT_SAME:
        return "SAME";
    case VERDICT_TEXT_SAME:
        return "TEXT_SAME";
    case VERDICT_DIFFERENT:
        return "DIFFERENT";
    case VERDICT_UNREADABLE:
        return "UNREADABLE";
    }
    return "?";
}

CommandLine command_line(const std::string& program, const std::vector<std::string>& args) {
    CommandLine line;
    line.words.push_back(program);
    line.words.insert(line.words.end(), args.begin(), args.end());
    for (std::string& word : line.words) {
        line.argv.push_back(word.data());
    }
    line.argv.push_back(nullptr);
    return line;
}

#ifndef _WIN32
// The built binary's command line; in a cross build whose binaries run under
// an emulator (qemu-user), the emulator's words come first, as the host
// cannot start the binary by itself.
CommandLine binary_command_line(const std::string& binary, const std::vector<std::string>& args) {
#ifdef VEMRO_EMULATOR
    const std::vector<std::string> emulator = {VEMRO_EMULATOR};
    std::vector<std::string> rest(emulator.begin() + 1, emulator.end());
    rest.push_back(binary);
    rest.insert(rest.end(), args.begin(), args.end());
    return command_line(emulator.front(), rest);
#else
    return command_line(binary, args);
#endif
}
#endif

#ifndef _WIN32
namespace {

// How a child that could not start the tool says so, on a pipe that closes
// when the tool starts: a kind, then the reason.
constexpr char SETUP_SKIP = 's';   // a limit or a user the host does not allow
constexpr char SETUP_FAILED = 'f'; // the test's own fault

[[noreturn]] void setup_failed(int report, char kind, const std::string& reason) {
    const std::string message = kind + reason;
    ssize_t ignored = write(report, message.data(), message.size());
    (void)ignored;
    _exit(125);
}

// Only the soft limit comes down: the hard one stays as it is.
void lower_limit(int report, int resource, const char* name, long long value) {
    if (value < 0) {
        return;
    }
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0) {
        setup_failed(report, SETUP_FAILED,
                     std::string("getrlimit ") + name + ": " + std::strerror(errno));
    }
    limit.rlim_cur = static_cast<rlim_t>(value);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        setup_failed(report, SETUP_SKIP,
                     std::string(name) + " " + std::to_string(value) + " is above the hard limit");
    }
    if (setrlimit(resource, &limit) != 0) {
        setup_failed(report, SETUP_SKIP,
                     std::string("cannot set ") + name + " to " + std::to_string(value) + ": " +
                         std::strerror(errno));
    }
}

// The environment of this process with VEMRO_THREADS as wanted says.
std::vector<std::string> child_environment(const char* threads) {
    std::vector<std::string> words;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VEMRO_THREADS=", 14) != 0) {
            words.emplace_back(*entry);
        }
    }
    if (threads != nullptr) {
        words.push_back(std::string("VEMRO_THREADS=") + threads);
    }
    return words;
}

} // namespace

LimitedRun run_binary_limited(const std::vector<std::string>& args, const fs::path& cwd,
                              const LimitSpec& wanted) {
    LimitedRun run;
    const bool drop = wanted.as_nobody && geteuid() == 0;
    // Everything the child needs is made before the fork: it only makes calls
    // that are safe in the child of a process with threads.
    fs::path copy_dir;
    std::string binary = VEMRO_BINARY;
    if (drop) {
        // The build may lie in a directory that user 65534 cannot enter.
        copy_dir = make_temp_dir();
        fs::permissions(copy_dir, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        binary = (copy_dir / "vemro").string();
        fs::copy_file(VEMRO_BINARY, binary);
        fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }
    if (wanted.as_nobody && !wanted.open_tree.empty()) {
        open_to_others(wanted.open_tree);
    }
    CommandLine line = binary_command_line(binary, args);
    std::vector<std::string> env_words = child_environment(wanted.threads);
    std::vector<char*> envp;
    for (std::string& word : env_words) {
        envp.push_back(word.data());
    }
    envp.push_back(nullptr);
    const std::string where = cwd.empty() ? std::string("/") : cwd.string();
    const std::string tree = wanted.open_tree.string();

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int setup[2];
    int closed_pipe[2] = {-1, -1};
    if (pipe2(setup, O_CLOEXEC) != 0 ||
        (wanted.out_to_closed_pipe && pipe2(closed_pipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    if (wanted.out_to_closed_pipe) {
        close(closed_pipe[0]); // nobody will ever read: a write fails with EPIPE
    }
    std::fflush(nullptr); // nothing buffered before the fork is written twice
    pid_t child = fork();
    if (child == 0) {
        close(setup[0]);
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in < 0 || dup2(null_in, 0) < 0 ||
            dup2(wanted.out_to_closed_pipe ? closed_pipe[1] : fileno(out), 1) < 0 ||
            dup2(fileno(err), 2) < 0) {
            setup_failed(setup[1], SETUP_FAILED, std::string("dup2: ") + std::strerror(errno));
        }
        // The binary starts with the three streams alone, whatever this
        // process has open: a limit of open files counts the tool's own.
        for (int fd = 3; fd < 4096; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        std::signal(SIGPIPE, wanted.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            setup_failed(setup[1], SETUP_SKIP,
                         std::string("cannot drop to user 65534: ") + std::strerror(errno));
        }
        if (chdir(where.c_str()) != 0) {
            setup_failed(setup[1], SETUP_FAILED,
                         "cannot change to " + where + ": " + std::strerror(errno));
        }
        if (wanted.as_nobody && !tree.empty() && access(tree.c_str(), R_OK | X_OK) != 0) {
            setup_failed(setup[1], SETUP_SKIP,
                         tree + " is out of reach of user " + std::to_string(geteuid()) + " (" +
                             std::strerror(errno) + ")");
        }
        lower_limit(setup[1], RLIMIT_NOFILE, "RLIMIT_NOFILE", wanted.open_files);
        lower_limit(setup[1], RLIMIT_NPROC, "RLIMIT_NPROC", wanted.processes);
        lower_limit(setup[1], RLIMIT_AS, "RLIMIT_AS", wanted.address_space);
        execve(line.argv[0], line.argv.data(), envp.data());
        setup_failed(setup[1], SETUP_FAILED,
                     "cannot start " + binary + ": " + std::strerror(errno));
    }
    close(setup[1]);
    if (wanted.out_to_closed_pipe) {
        close(closed_pipe[1]);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    } else {
        int wait_status = 0;
        const std::time_t deadline = std::time(nullptr) + wanted.timeout_seconds;
        pid_t ended = 0;
        bool killed = false;
        while ((ended = waitpid(child, &wait_status, WNOHANG)) == 0) {
            if (!killed && std::time(nullptr) > deadline) {
                killed = true;
                ADD_FAILURE() << "the run did not end in " << wanted.timeout_seconds
                              << " s: killed";
                kill(child, SIGKILL);
            }
            usleep(2000);
        }
        if (ended != child) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        } else if (WIFSIGNALED(wait_status)) {
            run.signal = WTERMSIG(wait_status);
            run.result.status = 128 + run.signal;
        } else {
            run.result.status = WEXITSTATUS(wait_status);
        }
        const std::string setup_text = read_fd(setup[0]);
        if (!setup_text.empty() && setup_text[0] == SETUP_SKIP) {
            run.skip = setup_text.substr(1);
        } else if (!setup_text.empty()) {
            ADD_FAILURE() << setup_text.substr(1);
            run.skip = setup_text.substr(1);
        } else {
            run.result.out = read_stream_text(out);
            run.result.err = read_stream_text(err);
        }
    }
    close(setup[0]);
    std::fclose(out);
    std::fclose(err);
    if (!copy_dir.empty()) {
        remove_tree(copy_dir);
    }
    return run;
}
#endif

std::uint16_t plain_crc(std::string_view bytes) {
    unsigned crc = 0xFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

std::string plain_text(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (c != '\r' && c != '\x1a') {
            text += c;
        }
    }
    return text;
}
