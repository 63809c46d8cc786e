#include <cstdio>
#include <cstdlib>

#include "cli/run.h"
#include "content/crc16.h"

namespace {

// The process's one run, on its standard streams; the process ends with it.
int run_vemro(int argc, char** argv, const char* threads_setting) {
    RunState run;
    run.output.out = stdout;
    run.output.err = stderr;
    run.limits.process_ends_after = true;
    return run_vemro(argc, argv, run, threads_setting);
}

} // namespace

// glibc's allocator, where it is the one linked: the MS-DOS build sees
// glibc's headers too, but is freestanding and has an allocator of its own.
#if defined(__GLIBC__) && __STDC_HOSTED__
#define VEMRO_GLIBC_MALLOC 1
#include <malloc.h>
#endif

#ifdef _WIN32
#include <string>
#include <vector>
#include <windows.h>

// The command line comes as UTF-16 and goes on as UTF-8, the form names have
// inside the tool, so that any name can be typed whatever the code page.
// Standard output and error stay in msvcrt's text mode: every line feed goes
// out as CR LF. A console is told that the bytes are UTF-8, for the run only.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> words;
    for (int k = 0; k < argc; ++k) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[k], -1, nullptr, 0, nullptr, nullptr);
        std::string word(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
        if (n > 0) {
            WideCharToMultiByte(CP_UTF8, 0, wargv[k], -1, word.data(), n, nullptr, nullptr);
        }
        word.resize(word.size() - 1); // the terminator
        words.push_back(std::move(word));
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    UINT console_cp = GetConsoleOutputCP(); // 0 without a console
    if (console_cp != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
    int status = run_vemro(argc, argv.data(), std::getenv("VEMRO_THREADS"));
    std::fflush(stdout);
    std::fflush(stderr);
    if (console_cp != 0) {
        SetConsoleOutputCP(console_cp);
    }
    return status;
}
#else
int main(int argc, char** argv) {
#if defined(VEMRO_GLIBC_MALLOC)
    // Each worker's arena grows by its pad at a time, every step an mprotect
    // that takes the process's address-space lock, and shrinks again when a
    // job frees its listing. At the default 128 KiB the workers queued on
    // that lock behind each other's page faults: on a warm source tree, a
    // quarter of their waits. The pad is address space, not memory used.
    mallopt(M_TOP_PAD, 4 << 20);
#endif
    return run_vemro(argc, argv, std::getenv("VEMRO_THREADS"));
}
#endif
