#include "dos/builtins.h"
#include "dos/command_line.h"
#include "dos/dos.h"
#include "dos/runtime.h"

#include <cstdlib>

extern "C" {
// From dos.ld.
extern char dos_bss_end[];
using Constructor = void (*)();
extern Constructor dos_init_array_start[];
extern Constructor dos_init_array_end[];
}

namespace {

constexpr int MOST_ARGUMENTS = 64; // a 127-byte command tail holds no more
constexpr std::size_t PROGRAM_PATH_LIMIT = 128;
// XMS smaller than this is not worth the driver calls.
constexpr std::uint32_t LEAST_XMS_KIB = 64;

char tail_text[128];
char program_path[PROGRAM_PATH_LIMIT];
char* argument_values[MOST_ARGUMENTS + 2];
DosArguments arguments;

// Under VCPI the heap's XMS block (physical memory) is mapped from 4 MiB on,
// through the page tables vcpi.S keeps for it (8, for 32 MiB less the
// block's offset in its first page).
constexpr std::uint32_t VCPI_HEAP_LINEAR = 0x400000;
constexpr std::uint32_t VCPI_HEAP_KIB = 8 * 4096 - 4;

constexpr std::uint32_t VCPI_HEAP_PAGES = 8 * 1024;
constexpr std::uint32_t PRESENT_WRITABLE = 3;
std::uint32_t vcpi_pages_mapped = 0;

std::uint32_t* vcpi_heap_table() {
    return static_cast<std::uint32_t*>(dos_linear_pointer(dos_vcpi_heap_tables));
}

void flush_pages() {
    asm volatile("movl %%cr3, %%eax\n\tmovl %%eax, %%cr3" : : : "eax", "memory");
}

std::uint32_t map_vcpi_heap(std::uint32_t physical, std::uint32_t size) {
    std::uint32_t* table = vcpi_heap_table();
    std::uint32_t first = physical & ~std::uint32_t{0xFFF};
    std::uint32_t pages = (physical + size - first + 0xFFF) >> 12;
    for (std::uint32_t i = 0; i < pages; ++i) {
        table[i] = (first + i * 4096) | PRESENT_WRITABLE;
    }
    vcpi_pages_mapped = pages;
    flush_pages();
    return VCPI_HEAP_LINEAR + (physical & 0xFFF);
}

// Then the manager's own pages, one DE04h each, where the XMS block ended
// (a manager such as JEMM386 keeps most of XMS in its pool).
void add_vcpi_pages() {
    std::uint32_t* table = vcpi_heap_table();
    std::uint32_t first = vcpi_pages_mapped;
    std::uint32_t count = 0;
    dos_vcpi_first_page = static_cast<std::uint16_t>(first);
    while (first + count < VCPI_HEAP_PAGES) {
        DosRegisters r{};
        r.eax = 0xDE04;
        dos_real_interrupt(0x67, &r);
        if ((r.eax & 0xFF00) != 0) {
            break;
        }
        table[first + count] = (r.edx & ~std::uint32_t{0xFFF}) | PRESENT_WRITABLE;
        ++count;
        dos_vcpi_page_count = static_cast<std::uint16_t>(count);
    }
    if (count == 0) {
        return;
    }
    flush_pages();
    heap_add_region(dos_process.heap, dos_linear_pointer(VCPI_HEAP_LINEAR + first * 4096),
                    count * 4096);
}

bool xms_succeeded(const DosRegisters& r) {
    return (r.eax & 0xFFFF) == 1;
}

// Adds the largest free XMS block to the heap: A20 on, locally (the global
// calls belong to the owner of the HMA), the block locked so that its
// linear address stays put.
void add_xms_heap() {
    DosRegisters r{};
    r.eax = 0x4300;
    dos_real_interrupt(0x2F, &r);
    if ((r.eax & 0xFF) != 0x80) {
        return;
    }
    r = DosRegisters{};
    r.eax = 0x4310;
    dos_real_interrupt(0x2F, &r);
    dos_xms.entry = static_cast<std::uint32_t>(r.es) << 16 | (r.ebx & 0xFFFF);

    r = DosRegisters{};
    r.eax = 0x0500;
    dos_real_far_call(dos_xms.entry, &r); // local enable A20
    if (!xms_succeeded(r)) {
        return;
    }
    dos_xms.a20_enabled = 1;
    r = DosRegisters{};
    r.eax = 0x0800;
    dos_real_far_call(dos_xms.entry, &r); // the largest free block, in KiB
    std::uint32_t kib = r.eax & 0xFFFF;
    if (dos_mode == DOS_MODE_VCPI && kib > VCPI_HEAP_KIB) {
        kib = VCPI_HEAP_KIB;
    }
    if (kib < LEAST_XMS_KIB) {
        return;
    }
    r = DosRegisters{};
    r.eax = 0x0900;
    r.edx = kib;
    dos_real_far_call(dos_xms.entry, &r);
    if (!xms_succeeded(r)) {
        return;
    }
    std::uint16_t handle = static_cast<std::uint16_t>(r.edx);
    r = DosRegisters{};
    r.eax = 0x0C00;
    r.edx = handle;
    dos_real_far_call(dos_xms.entry, &r);
    if (!xms_succeeded(r)) {
        r = DosRegisters{};
        r.eax = 0x0A00;
        r.edx = handle;
        dos_real_far_call(dos_xms.entry, &r); // not locked: free it again
        return;
    }
    dos_xms.handle = handle;
    std::uint32_t linear = (r.edx & 0xFFFF) << 16 | (r.ebx & 0xFFFF);
    if (dos_mode == DOS_MODE_VCPI) {
        linear = map_vcpi_heap(linear, kib * 1024);
    }
    heap_add_region(dos_process.heap, dos_linear_pointer(linear), kib * 1024);
}

// Under a DPMI host the heap takes the largest free block the host has
// (its linear addresses are not XMS's physical ones).
void add_dpmi_heap() {
    alignas(4) std::uint32_t information[12] = {};
    DosRegisters r{};
    r.eax = 0x0500;
    r.edi = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(information));
    dos_dpmi(&r);
    std::uint32_t size = information[0] & ~std::uint32_t{0xFFF}; // the largest block, in bytes
    if ((r.flags & 1) != 0 || size < LEAST_XMS_KIB * 1024) {
        return;
    }
    r = DosRegisters{};
    r.eax = 0x0501;
    r.ebx = size >> 16;
    r.ecx = size & 0xFFFF;
    dos_dpmi(&r);
    if ((r.flags & 1) != 0) {
        return;
    }
    dos_process.dpmi_block = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
    std::uint32_t linear = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    heap_add_region(dos_process.heap, dos_linear_pointer(linear), size);
}

// With VEMRO_DOS_MODE set (by the tests), one line on standard error tells
// which way the program entered protected mode.
void tell_mode() {
    if (std::getenv("VEMRO_DOS_MODE") == nullptr) {
        return;
    }
    const char* line = dos_mode == DOS_MODE_DPMI   ? "protected mode: through DPMI\n"
                       : dos_mode == DOS_MODE_VCPI ? "protected mode: through VCPI\n"
                                                   : "protected mode: by its own switch\n";
    dos_write_text(DOS_STANDARD_ERROR, line, text_length(line));
}

// DOS 3 and later put the program's full path after its environment.
void find_program_path() {
    std::uint32_t segment = dos_process.environment_segment;
    if (segment == 0) {
        return;
    }
    const char* environment = static_cast<const char*>(dos_linear_pointer(segment * 16));
    std::size_t at = 0;
    constexpr std::size_t ENVIRONMENT_LIMIT = 32768;
    while (at + 1 < ENVIRONMENT_LIMIT && (environment[at] != 0 || environment[at + 1] != 0)) {
        ++at;
    }
    at += 2;
    if (at + 2 >= ENVIRONMENT_LIMIT || environment[at] == 0) {
        return; // no string count after the variables
    }
    at += 2;
    std::size_t i = 0;
    for (; i + 1 < PROGRAM_PATH_LIMIT && environment[at + i] != 0; ++i) {
        program_path[i] = environment[at + i];
    }
    program_path[i] = 0;
}

} // namespace

extern "C" DosArguments* dos_start(const DosStartInfo* info) {
    dos_process.image_base = info->image_base;
    dos_process.psp_segment = info->psp_segment;
    dos_process.environment_segment = info->environment_segment;

    // Conventional memory first: the heap hands out low addresses first, and
    // DOS reads and writes those without a copy.
    std::uint32_t heap_start =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(dos_bss_end));
    std::uint32_t heap_end = (info->memory_end & ~15u) - info->stack_size;
    heap_add_region(dos_process.heap, dos_bss_end, heap_end - heap_start);
    if (dos_mode == DOS_MODE_DPMI) {
        add_dpmi_heap();
    } else {
        add_xms_heap();
    }
    if (dos_mode == DOS_MODE_VCPI) {
        add_vcpi_pages();
    }

    tell_mode();
    find_program_path();
    const char* tail =
        static_cast<const char*>(dos_linear_pointer(dos_process.psp_segment * 16u + 0x80));
    std::size_t length = static_cast<unsigned char>(tail[0]);
    length = length < sizeof tail_text - 1 ? length : sizeof tail_text - 1;
    argument_values[0] = program_path;
    arguments.count =
        1 + split_command_tail(tail + 1, length, tail_text, argument_values + 1, MOST_ARGUMENTS);
    argument_values[arguments.count] = nullptr;
    arguments.values = argument_values;

    for (Constructor* constructor = dos_init_array_start; constructor != dos_init_array_end;
         ++constructor) {
        (*constructor)();
    }
    return &arguments;
}
