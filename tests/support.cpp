#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <ostream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/run.h"
#include "listing/crc16.h"

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vemro-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return fs::path();
    }
    return fs::path(made);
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

std::string dos_path(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "C:" + text;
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

std::string read_fd(int fd) {
    std::string text;
    char piece[4096];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) {
        text.append(piece, static_cast<std::size_t>(n));
    }
    return text;
}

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

RunResult run_tool(const std::vector<std::string>& args, std::FILE* report, const char* threads) {
    crc16_build_table();
    std::vector<std::string> words;
    words.push_back("vemro");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult result;
    result.status = run_vemro(static_cast<int>(words.size()), argv.data(),
                              report != nullptr ? report : out, err, threads);
    result.out = read_stream_text(out);
    result.err = read_stream_text(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

RunResult run_binary(const std::vector<std::string>& args, const fs::path& cwd, bool as_nobody) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<std::string> words{VEMRO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    RunResult result;
    pid_t child = fork();
    if (child == 0) {
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        if (as_nobody && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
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

void TwoTrees::SetUp() {
    root = make_temp_dir();
    fs::create_directories(root / "A");
    fs::create_directories(root / "B");
    a = dos_path(root / "A");
    b = dos_path(root / "B");
    heading = "src: " + a + "\ndst: " + b + "\n";
}
