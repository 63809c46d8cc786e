// A run whose progress line is on show when Ctrl+C comes: draws a line on the
// file named by its first argument, hands the host the width its second
// argument gives, and sends Ctrl+C to its own console. A run that lives on
// after that writes " survived" and exits 3.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "host/host.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    std::FILE* line = _wfopen(argv[1], L"wb");
    if (line == nullptr) {
        return 2;
    }
    std::fputs("12 entries", line);
    std::fflush(line);
    // Drawn once wider, then at the width under test: only the last counts.
    host_set_line_to_erase(line, 40);
    host_set_line_to_erase(line, static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10)));
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
        return 4;
    }
    Sleep(20000);
    std::fputs(" survived", line);
    std::fclose(line);
    return 3;
}
