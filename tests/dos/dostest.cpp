// DOSTEST: exercises the DOS runtime under dosbox (tests/dos/dos_cases.py).
//
//   DOSTEST LIST DIR        the entries of DIR, sorted by name
//   DOSTEST TREE DIR        the tree under DIR, entering each directory
//                           while its parent's search is still open
//   DOSTEST CRC [/H] FILE   size and CRC-16/X-25 of FILE, read in 8192-byte
//                           blocks (/H: into a buffer above 1 MiB)
//   DOSTEST TYPE [/H] [/T] FILE
//                           FILE read in one piece and written to standard
//                           output in one piece (/H: from a buffer above
//                           1 MiB; /T: as text, LF as CR LF)
//   DOSTEST FORMAT          lines from the formatter
//   DOSTEST WHERE           the current drive and directory
//   DOSTEST DBCS            the lead-byte ranges of the code page
//   DOSTEST ARGS ...        the arguments as the program gets them
//   DOSTEST ALLOC MIB       allocates until the heap runs out, telling when
//                           MIB MiB are in use
//   DOSTEST FAULT           runs an invalid instruction
//   DOSTEST BREAK           calls the Ctrl-C handler, as DOS does when Ctrl-C
//                           is pressed during a call
//   DOSTEST PRINT [/M]      lines through the C library's streams, some left
//                           in standard output's buffer at the end (/M: then
//                           allocates until the heap runs out)
// and those of dostest_modes.cpp.
#include "dostest_modes.h"

#include "dos/dos.h"
#include "dos/builtins.h"
#include "dos/format.h"
#include "dos/runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" void dostest_fault();
// A symbol of its own, so that the test knows the address the fault report names.
asm(".text\n"
    ".globl dostest_fault\n"
    "dostest_fault:\n"
    "    ud2\n"
    "    ret\n");

namespace {

constexpr std::size_t BLOCK_SIZE = 8192;
constexpr int STATUS_TROUBLE = 2;

void print_to(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print_to(int handle, const char* format, ...) {
    std::string text;
    va_list arguments;
    va_start(arguments, format);
    vformat_append(text, format, arguments);
    va_end(arguments);
    dos_write_text(handle, text.data(), text.size());
}

bool same_word(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        if (x != *b) {
            return false;
        }
    }
    return *a == *b;
}

// CRC-16/X-25: reflected 0x8408, start 0xFFFF, result inverted. The table is
// built by a global constructor, so the start-up's constructor run is used.
struct CrcTable {
    std::uint16_t entry[256];
};

CrcTable make_crc_table() {
    CrcTable table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? (c >> 1) ^ 0x8408 : c >> 1;
        }
        table.entry[i] = static_cast<std::uint16_t>(c);
    }
    return table;
}

const CrcTable CRC_TABLE = make_crc_table();

std::uint16_t crc_update(std::uint16_t crc, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ CRC_TABLE.entry[(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

bool is_dot_entry(const char* name) {
    return text_compare(name, ".") == 0 || text_compare(name, "..") == 0;
}

struct Entry {
    std::string name;
    std::uint8_t attributes;
    std::uint32_t size;
};

int list_directory(const char* directory) {
    std::string pattern = directory;
    if (pattern.empty() || pattern.back() != '\\') {
        pattern += '\\';
    }
    pattern += "*.*";
    std::vector<Entry> entries;
    DosSearch search;
    int error = dos_find_first(search, pattern.c_str(), DOS_FIND_ALL);
    for (; error == 0; error = dos_find_next(search)) {
        if (!is_dot_entry(search.name)) {
            entries.push_back(Entry{search.name, search.attributes, search.size});
        }
    }
    if (error != DOS_NO_MORE_FILES && error != DOS_FILE_NOT_FOUND) {
        print_to(DOS_STANDARD_ERROR, "cannot list %s: DOS error %d\n", directory, error);
        return STATUS_TROUBLE;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        if ((entry.attributes & DOS_DIRECTORY) != 0) {
            print_to(DOS_STANDARD_OUTPUT, "%-12s %04X <DIR>\n", entry.name.c_str(),
                     entry.attributes);
        } else {
            print_to(DOS_STANDARD_OUTPUT, "%-12s %04X %lu\n", entry.name.c_str(), entry.attributes,
                     static_cast<unsigned long>(entry.size));
        }
    }
    print_to(DOS_STANDARD_OUTPUT, "%zu entries\n", entries.size());
    return 0;
}

// Enters each directory while the search of its parent is still open (the
// searches interleave); sorts each level afterwards, since DOS gives the
// host's order.
int walk_tree(const std::string& directory, int depth, std::string& text) {
    struct Found {
        std::string name;
        std::string below;
    };
    std::vector<Found> found;
    DosSearch search;
    int error = dos_find_first(search, (directory + "\\*.*").c_str(), DOS_FIND_ALL);
    for (; error == 0; error = dos_find_next(search)) {
        if (is_dot_entry(search.name)) {
            continue;
        }
        Found entry{search.name, {}};
        if ((search.attributes & DOS_DIRECTORY) != 0) {
            if (int status = walk_tree(directory + "\\" + search.name, depth + 1, entry.below)) {
                return status;
            }
        }
        found.push_back(entry);
    }
    if (error != DOS_NO_MORE_FILES && error != DOS_FILE_NOT_FOUND) {
        print_to(DOS_STANDARD_ERROR, "cannot list %s: DOS error %d\n", directory.c_str(), error);
        return STATUS_TROUBLE;
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
    for (const Found& entry : found) {
        format_append(text, "%*s%s\n", depth * 2, "", entry.name.c_str());
        text += entry.below;
    }
    return 0;
}

int print_tree(const char* directory) {
    std::string text;
    int status = walk_tree(directory, 0, text);
    dos_write_text(DOS_STANDARD_OUTPUT, text.data(), text.size());
    return status;
}

// Fills a buffer that lies in conventional memory or above 1 MiB, as asked.
void place_buffer(std::vector<unsigned char>& buffer, std::size_t size, bool high) {
    // More than conventional memory holds, so that the buffer lies in XMS.
    buffer.resize(high ? std::max<std::size_t>(size, 1024 * 1024) : size);
}

int type_file(const char* path, bool high, bool text) {
    int handle = 0;
    if (int error = dos_open(path, handle)) {
        print_to(DOS_STANDARD_ERROR, "cannot open %s: DOS error %d\n", path, error);
        return STATUS_TROUBLE;
    }
    constexpr std::size_t MOST = 100000;
    std::vector<unsigned char> buffer;
    place_buffer(buffer, MOST, high);
    std::size_t done = 0;
    int error = dos_read(handle, buffer.data(), MOST, done);
    dos_close(handle);
    if (error == 0) {
        error = text ? dos_write_text(DOS_STANDARD_OUTPUT,
                                      reinterpret_cast<const char*>(buffer.data()), done)
                     : dos_write(DOS_STANDARD_OUTPUT, buffer.data(), done);
    }
    if (error != 0 || dos_is_low(buffer.data(), done) == high) {
        print_to(DOS_STANDARD_ERROR, "cannot type %s: DOS error %d\n", path, error);
        return STATUS_TROUBLE;
    }
    return 0;
}

int checksum_file(const char* path, bool high) {
    std::vector<unsigned char> buffer;
    place_buffer(buffer, BLOCK_SIZE, high);
    if (dos_is_low(buffer.data(), BLOCK_SIZE) == high) {
        print_to(DOS_STANDARD_ERROR, "the buffer is not where it was meant to be\n");
        return STATUS_TROUBLE;
    }
    int handle = 0;
    if (int error = dos_open(path, handle)) {
        print_to(DOS_STANDARD_ERROR, "cannot open %s: DOS error %d\n", path, error);
        return STATUS_TROUBLE;
    }
    std::uint16_t crc = 0xFFFF;
    std::uint64_t total = 0;
    unsigned blocks = 0;
    for (;;) {
        std::size_t done = 0;
        if (int error = dos_read(handle, buffer.data(), BLOCK_SIZE, done)) {
            print_to(DOS_STANDARD_ERROR, "cannot read %s: DOS error %d\n", path, error);
            dos_close(handle);
            return STATUS_TROUBLE;
        }
        if (done == 0) {
            break;
        }
        crc = crc_update(crc, buffer.data(), done);
        total += done;
        ++blocks;
    }
    dos_close(handle);
    print_to(DOS_STANDARD_OUTPUT, "%s: %lu bytes (%08llX) in %u blocks, CRC %04X\n", path,
             static_cast<unsigned long>(total), static_cast<unsigned long long>(total), blocks,
             crc ^ 0xFFFFu);
    return 0;
}

int print_formats() {
    // 64-bit values need the runtime's division helpers.
    unsigned long long big = 5000000000ull;
    print_to(DOS_STANDARD_OUTPUT, "[%s] [%-8s] [%8s] [%c] [%%]\n", "text", "left", "right", 'c');
    print_to(DOS_STANDARD_OUTPUT, "[%d] [%d] [%5d] [%-5d] [%u] [%lu] [%zu]\n", 42, -42, 7, 7,
             4000000000u, 4294967295ul, static_cast<std::size_t>(123456));
    print_to(DOS_STANDARD_OUTPUT, "[%08lX] [%04X] [%x] [%llX] [%08llX] [%016llX]\n", 0xBEEFul,
             0x906Eu, 0xABCDu, big, 0x123ull, big);
    print_to(DOS_STANDARD_OUTPUT, "[%llu] [%lld] [%lld] [%.3s] [%*d]\n", big * 3,
             -static_cast<long long>(big), static_cast<long long>(big) / -7, "truncated", 6, -1);
    return 0;
}

int print_where() {
    char path[65];
    int drive = dos_current_drive();
    if (int error = dos_current_directory(0, path)) {
        print_to(DOS_STANDARD_ERROR, "no current directory: DOS error %d\n", error);
        return STATUS_TROUBLE;
    }
    print_to(DOS_STANDARD_OUTPUT, "%c:\\%s\n", 'A' + drive, path);
    // The same drive by its number, then one that does not exist.
    for (int number : {drive + 1, 25}) {
        if (int error = dos_current_directory(number, path)) {
            print_to(DOS_STANDARD_OUTPUT, "drive %d: DOS error %d\n", number, error);
        } else {
            print_to(DOS_STANDARD_OUTPUT, "drive %d: %s\n", number, path);
        }
    }
    return 0;
}

int print_lead_bytes() {
    DosLeadBytes lead_bytes;
    dos_dbcs_table(lead_bytes);
    print_to(DOS_STANDARD_OUTPUT, "%d lead-byte ranges\n", lead_bytes.count);
    for (int i = 0; i < lead_bytes.count; ++i) {
        print_to(DOS_STANDARD_OUTPUT, "%02X-%02X\n", lead_bytes.first[i], lead_bytes.last[i]);
    }
    return 0;
}

int print_arguments(int argc, char** argv) {
    print_to(DOS_STANDARD_OUTPUT, "%d arguments\n", argc);
    for (int i = 0; i < argc; ++i) {
        print_to(DOS_STANDARD_OUTPUT, "[%s]\n", argv[i]);
    }
    return argv[argc] == nullptr ? 0 : STATUS_TROUBLE;
}

[[noreturn]] void allocate_all(unsigned mib) {
    constexpr std::size_t PIECE = 64 * 1024;
    std::vector<unsigned char*> pieces;
    // Room for every piece at once: the pieces themselves run the heap out.
    pieces.reserve(4096);
    for (std::size_t bytes = PIECE;; bytes += PIECE) {
        unsigned char* piece = new unsigned char[PIECE];
        piece[0] = 1;
        piece[PIECE - 1] = 2;
        pieces.push_back(piece);
        if (bytes == std::size_t{mib} * 1024 * 1024) {
            print_to(DOS_STANDARD_OUTPUT, "%u MiB allocated\n", mib);
        }
    }
}

// What the tool's output does: fprintf, fputs, fwrite and fputc on stdout
// and stderr, a line longer than the formatter's first try, more than the
// stream's buffer holds, and snprintf.
int print_streams(bool run_out) {
    std::string wide(300, 'w');
    std::fprintf(stdout, "%s|%d\n", wide.c_str(), 42);
    for (int k = 0; k < 1000; ++k) {
        std::fprintf(stdout, "line %04d\n", k);
    }
    std::fputs("to standard error\n", stderr);
    std::fwrite("abc\n", 1, 4, stdout);
    std::fputc('z', stdout);
    std::fputc('\n', stdout);
    char small[8];
    int length = std::snprintf(small, sizeof small, "%s=%04X", "crc", 0x906Eu);
    std::fprintf(stdout, "%d [%s] %.1f\n", length, small, 1.25);
    if (run_out) {
        allocate_all(0);
    }
    return std::ferror(stdout) != 0 ? STATUS_TROUBLE : 0;
}

int usage() {
    print_to(DOS_STANDARD_ERROR,
             "usage: DOSTEST LIST dir | TREE dir | CRC [/H] file | TYPE [/H] [/T] file | FORMAT | "
             "WHERE | DBCS | ARGS ... | ALLOC mib | FAULT | BREAK | PRINT [/M]\n");
    return STATUS_TROUBLE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const char* command = argv[1];
    if (int status = run_mode_command(argc, argv); status >= 0) {
        return status;
    }
    if (same_word(command, "LIST") && argc == 3) {
        return list_directory(argv[2]);
    }
    if (same_word(command, "TREE") && argc == 3) {
        return print_tree(argv[2]);
    }
    if (same_word(command, "TYPE") && argc >= 3) {
        bool high = false;
        bool text = false;
        int i = 2;
        for (; i < argc - 1; ++i) {
            if (same_word(argv[i], "/H")) {
                high = true;
            } else if (same_word(argv[i], "/T")) {
                text = true;
            } else {
                return usage();
            }
        }
        return type_file(argv[i], high, text);
    }
    if (same_word(command, "CRC") && argc == 3) {
        return checksum_file(argv[2], false);
    }
    if (same_word(command, "CRC") && argc == 4 && same_word(argv[2], "/H")) {
        return checksum_file(argv[3], true);
    }
    if (same_word(command, "FORMAT") && argc == 2) {
        return print_formats();
    }
    if (same_word(command, "WHERE") && argc == 2) {
        return print_where();
    }
    if (same_word(command, "DBCS") && argc == 2) {
        return print_lead_bytes();
    }
    if (same_word(command, "ARGS")) {
        return print_arguments(argc, argv);
    }
    if (same_word(command, "ALLOC") && argc == 3) {
        unsigned mib = 0;
        for (const char* p = argv[2]; *p >= '0' && *p <= '9'; ++p) {
            mib = mib * 10 + static_cast<unsigned>(*p - '0');
        }
        allocate_all(mib);
    }
    if (same_word(command, "BREAK") && argc == 2) {
        print_to(DOS_STANDARD_OUTPUT, "before\n");
        DosRegisters registers{};
        dos_real_interrupt(0x23, &registers);
        print_to(DOS_STANDARD_OUTPUT, "after\n");
        return 0;
    }
    if (same_word(command, "PRINT") && (argc == 2 || (argc == 3 && same_word(argv[2], "/M")))) {
        return print_streams(argc == 3);
    }
    if (same_word(command, "FAULT") && argc == 2) {
        dostest_fault();
        return 0;
    }
    return usage();
}
