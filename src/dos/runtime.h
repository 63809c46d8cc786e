// What the DOS runtime's own files share: the interface of the extender
// (entry.S) and the state of the process.
#pragma once

#include "dos/heap.h"

#include <cstddef>
#include <cstdint>

// Registers for a real-mode call, in and out; flags comes back with the
// carry in bit 0. The layout is entry.S's.
struct DosRegisters {
    std::uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    std::uint16_t ds, es;
    std::uint16_t flags;
    std::uint16_t reserved;
};
static_assert(sizeof(DosRegisters) == 36, "entry.S copies 9 double words");

// What entry.S found at the start (its layout too).
struct DosStartInfo {
    std::uint32_t image_base; // the linear address of offset 0: pointers are offsets from it
    std::uint32_t memory_end; // the offset just past the memory block DOS gave the program
    std::uint32_t stack_size; // at the end of that block
    std::uint16_t psp_segment;
    std::uint16_t environment_segment; // as DOS gave it (a DPMI host puts a selector in the PSP)
};

struct DosArguments {
    int count;
    char** values;
};

extern "C" {
// Runs a software interrupt, or far-calls a real-mode routine (segment in the
// high 16 bits), with the registers given; they hold the results afterwards.
void dos_real_interrupt(int number, DosRegisters* registers);
void dos_real_far_call(std::uint32_t segment_offset, DosRegisters* registers);

// Runs int 31h, the DPMI host's services, with the registers given (DS and
// ES are the program's flat segment); they hold the results afterwards.
void dos_dpmi(DosRegisters* registers);

// How the program entered protected mode (entry.S, dpmi.S).
enum DosMode : std::uint8_t { DOS_MODE_OWN = 0, DOS_MODE_DPMI = 1, DOS_MODE_VCPI = 2 };
extern DosMode dos_mode;
// The linear address of the page tables that map the heap under VCPI (vcpi.S).
extern std::uint32_t dos_vcpi_heap_tables;
// The heap's pages from the VCPI manager: where their entries start in those
// tables, and how many (give_back frees them).
extern std::uint16_t dos_vcpi_first_page;
extern std::uint16_t dos_vcpi_page_count;

// Called by entry.S: sets the process up and gives main its arguments; then
// ends it with main's status; or ends it after a CPU exception.
DosArguments* dos_start(const DosStartInfo* info);
[[noreturn]] void dos_finish(int status);
[[noreturn]] void dos_fault(std::uint32_t vector, std::uint32_t eip, std::uint32_t error_code);
// Called by entry.S after a call during which Ctrl-C was pressed: ends the
// program, unless it is ending already.
void dos_break();
// Called by entry.S after a call that left A20 off and XMS could not switch
// it on again: ends the program without touching memory above 1 MiB.
[[noreturn]] void dos_a20_lost();
}

// What the program holds of the XMS driver, in entry.S's real-mode data:
// its critical-error handler gives it back when DOS would end the program
// inside a call. The layout is entry.S's.
struct DosXms {
    std::uint32_t entry;      // the driver's far address, 0 without one
    std::uint16_t handle;     // of the locked block the heap holds, 0 without one
    std::uint8_t a20_enabled; // locally, by this program (then checked after each call)
    std::uint8_t a20_lost;    // off after a call, and the driver could not switch it on
};
extern "C" {
extern DosXms dos_xms;
// int 24h's code of the last critical error (0 write protect, 2 drive not
// ready...), 0xFF before any.
extern std::uint8_t dos_critical_error;
// Far routine in the real-mode stub: gives back the int 1Bh vector, the XMS
// block and A20, once.
void dos_give_back();
}

// The process's state, one for the whole program: operator new, dos_exit and
// the fault handler have no parameter that could carry it.
struct DosProcess {
    std::uint32_t image_base;
    std::uint16_t psp_segment;
    std::uint16_t environment_segment; // 0 without an environment
    std::uint32_t dpmi_block; // the DPMI host's handle of the heap's block, 0 without one
    // The steady clock: the BIOS tick count last read, and the midnights
    // passed since the start.
    std::uint32_t clock_ticks;
    std::uint32_t clock_days;
    bool exiting;
    Heap heap;
};
extern DosProcess dos_process;

// A linear address below 1 MiB as a pointer (DOS's own memory lies below the
// image: the offset wraps around 4 GiB, as the flat segments do).
inline void* dos_linear_pointer(std::uint32_t linear) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(linear - dos_process.image_base));
}

inline std::uint32_t dos_linear_address(const void* pointer) {
    return dos_process.image_base +
           static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Whether DOS can reach size bytes at pointer (in the first MiB).
inline bool dos_is_low(const void* pointer, std::size_t size) {
    std::uint32_t linear = dos_linear_address(pointer);
    return linear < 0x100000 && size <= 0x100000 - linear;
}

// The real-mode segment and offset of a low pointer.
inline std::uint16_t dos_segment(const void* pointer) {
    return static_cast<std::uint16_t>(dos_linear_address(pointer) >> 4);
}
inline std::uint16_t dos_offset(const void* pointer) {
    return static_cast<std::uint16_t>(dos_linear_address(pointer) & 15);
}

// Gives back the int 1Bh vector, the XMS block and the A20 line, once.
void dos_release_xms();

// Writes out what standard output holds (stdio.cpp): at the exit, and before
// a message that ends the program.
void dos_flush_streams();
