// DOSTEST's commands for the extender's own work around each real-mode call
// (tests/dos/mode_cases.py):
//
//   DOSTEST A20             switches A20 off behind the program's back and
//                           tells whether it is on after a DOS call
//   DOSTEST KEYBREAK [/B]   puts Ctrl-C in the BIOS keyboard buffer (/B: calls
//                           int 1Bh, as the BIOS does on Ctrl-Break), then
//                           makes DOS calls that do no console I/O
//   DOSTEST KEYBREAK /S     puts Ctrl-C in the buffer and ends, for the next
//                           program
//   DOSTEST CRITICAL AH DI  calls the critical-error handler as DOS does,
//                           with AH and DI in hexadecimal
//   DOSTEST TICKS           runs in protected mode until the BIOS tick count
//                           moves, or gives up after 2^30 rounds
#include "dostest_modes.h"

#include "dos/dos.h"
#include "dos/builtins.h"
#include "dos/format.h"
#include "dos/runtime.h"

#include <cstdint>

namespace {

void say(const char* text) {
    dos_write_text(DOS_STANDARD_OUTPUT, text, text_length(text));
}

bool same(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        if (x != *b) {
            return false;
        }
    }
    return *a == *b;
}

std::uint32_t hexadecimal(const char* text) {
    std::uint32_t value = 0;
    for (; *text != 0; ++text) {
        char c = *text;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

void write_port(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
std::uint8_t read_port(std::uint16_t port) {
    std::uint8_t value = 0;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// Whether linear 100080h is memory of its own, not 000080h again (dosbox
// wraps only the 64 KiB above 1 MiB when A20 is off: those are looked at).
bool a20_on() {
    volatile std::uint32_t* low = static_cast<volatile std::uint32_t*>(dos_linear_pointer(0x80));
    volatile std::uint32_t* high =
        static_cast<volatile std::uint32_t*>(dos_linear_pointer(0x100080));
    if (*low != *high) {
        return true;
    }
    std::uint32_t kept = *low;
    *low = ~kept;
    bool apart = *low != *high;
    *low = kept;
    return apart;
}

int check_a20() {
    if (dos_xms.a20_enabled == 0) {
        say("A20 not enabled\n");
        return 2;
    }
    // Fast A20 off (port 92h, bit 1), as a resident program might.
    asm volatile("cli");
    write_port(0x92, static_cast<std::uint8_t>(read_port(0x92) & ~2));
    bool off = !a20_on();
    asm volatile("sti");
    dos_current_drive();
    say(!off ? "A20 stayed on\n" : a20_on() ? "A20 on again after a DOS call\n"
                                             : "A20 off after a DOS call\n");
    return 0;
}

void store_ctrl_c() {
    DosRegisters r{};
    r.eax = 0x0500; // store a keystroke: Ctrl-C, scan code 2Eh
    r.ecx = 0x2E03;
    dos_real_interrupt(0x16, &r);
}

// What int 16h function 05h does, without the call.
void append_ctrl_c() {
    volatile std::uint16_t* bios = static_cast<volatile std::uint16_t*>(dos_linear_pointer(0x400));
    std::uint16_t tail = bios[0x1C / 2];
    std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
    if (next >= bios[0x82 / 2]) {
        next = bios[0x80 / 2];
    }
    if (next != bios[0x1A / 2]) {
        bios[tail / 2] = 0x2E03;
        bios[0x1C / 2] = next;
    }
}

int key_break(bool via_int_1b) {
    say("before\n");
    if (via_int_1b) {
        DosRegisters r{};
        dos_real_interrupt(0x1B, &r);
    } else {
        store_ctrl_c();
    }
    for (int i = 0; i < 100; ++i) {
        dos_current_drive();
    }
    say("after\n");
    return 0;
}

int critical(const char* ah, const char* di) {
    DosRegisters r{};
    r.eax = hexadecimal(ah) << 8;
    r.edi = hexadecimal(di);
    bool held = dos_xms.handle != 0;
    dos_real_interrupt(0x24, &r);
    char line[120];
    std::size_t length = format_to_buffer(
        line, sizeof line, "answer %u: %s%s\n", static_cast<unsigned>(r.eax & 0xFF),
        dos_error_text(DOS_FAIL_ON_CRITICAL),
        held && dos_xms.handle == 0 && dos_xms.a20_enabled == 0 ? ", XMS given back" : "");
    dos_write_text(DOS_STANDARD_OUTPUT, line, length);
    return 0;
}

int ticks() {
    volatile const std::uint32_t* count =
        static_cast<volatile const std::uint32_t*>(dos_linear_pointer(0x46C));
    std::uint32_t first = *count;
    for (std::uint32_t i = 0; i < (1u << 30); ++i) {
        if (*count != first) {
            say("the tick count moved\n");
            return 0;
        }
    }
    say("the tick count stood still\n");
    return 1;
}

} // namespace

int run_mode_command(int argc, char** argv) {
    if (argc == 2 && same(argv[1], "A20")) {
        return check_a20();
    }
    if (argc == 2 && same(argv[1], "KEYBREAK")) {
        return key_break(false);
    }
    if (argc == 3 && same(argv[1], "KEYBREAK") && same(argv[2], "/B")) {
        return key_break(true);
    }
    if (argc == 3 && same(argv[1], "KEYBREAK") && same(argv[2], "/S")) {
        // Straight into the buffer, as int 16h would be a call after which the
        // program looks: two, as its own exit takes one.
        append_ctrl_c();
        append_ctrl_c();
        return 0;
    }
    if (argc == 4 && same(argv[1], "CRITICAL")) {
        return critical(argv[2], argv[3]);
    }
    if (argc == 2 && same(argv[1], "TICKS")) {
        return ticks();
    }
    return -1;
}
