/*
 * Turns calls with ordinary pointers into int 21h requests: each loads a DosRegisters, runs the
 * interrupt and hands back DOS's error code or its results. Data out of DOS's reach, and paths,
 * pass through one shared transfer buffer, while searches share one record that is swapped in and
 * out. The rest ends the program: normal exit, Ctrl-C, a CPU fault and a lost A20 line release the
 * extended memory and then leave through end_now. The exiting flag in dos_process keeps a break or
 * fault during that shutdown from starting it again.
 */
#include "dos/dos.h"

#include "dos/builtins.h"
#include "dos/format.h"
#include "dos/runtime.h"

// Set before the constructors run: it must not have one of its own.
constinit DosProcess dos_process{};

namespace {

// Where DOS reads and writes what lies above its reach. In the image, hence
// below 1 MiB.
constexpr std::size_t TRANSFER_SIZE = 16384;
// Its contents last only until the next call that uses it, so results are copied out at once.
alignas(16) unsigned char transfer[TRANSFER_SIZE];
// The search record DOS works on; each search's own copy lives in its DosSearch.
alignas(16) unsigned char search_record[sizeof(DosSearch::record)];

// A direct transfer stays well inside the 64 KiB a real-mode offset can span.
constexpr std::size_t DIRECT_CHUNK = 0x8000;
// DOS paths are at most 128 bytes with their NUL.
constexpr std::size_t PATH_LIMIT = 128;

constexpr std::uint32_t CARRY = 1;

// The pointer must lie below 1 MiB, since a real-mode segment and offset have to express it.
void point_ds_dx(DosRegisters& r, const void* pointer) {
    r.ds = dos_segment(pointer);
    r.edx = dos_offset(pointer);
}

// Runs int 21h; 0, or the error code DOS sets the carry for.
int call_dos(DosRegisters& r) {
    dos_real_interrupt(0x21, &r);
    // AX is an error code only when the carry is set; otherwise it is the call's result, which
    // callers take from r. DOS works with 16 bits, hence the mask.
    return (r.flags & CARRY) != 0 ? static_cast<int>(r.eax & 0xFFFF) : 0;
}

// Copies a path into the transfer buffer; false if DOS could not take it.
bool path_to_transfer(const char* path) {
    std::size_t length = text_length(path);
    // The longest path that passes has 127 characters, as the NUL takes the last byte.
    if (length >= PATH_LIMIT) {
        return false;
    }
    bytes_copy(transfer, path, length + 1);
    return true;
}

// Never called for 0 bytes: a write of none cuts a file short at its position.
int write_low(int handle, const void* data, std::size_t size) {
    DosRegisters r{};
    r.eax = 0x4000;
    r.ebx = static_cast<std::uint32_t>(handle);
    r.ecx = static_cast<std::uint32_t>(size);
    point_ds_dx(r, data);
    if (int error = call_dos(r)) {
        return error;
    }
    // DOS does not set the carry when the disk fills up; it only reports fewer bytes written in
    // AX.
    return (r.eax & 0xFFFF) == size ? 0 : DOS_DISK_FULL;
}

void copy_found(DosSearch& search) {
    // The whole record is kept, because DOS needs it back to continue this search.
    bytes_copy(search.record, search_record, sizeof search.record);
    search.attributes = search_record[21];
    // Put together from bytes, lowest first, as the field starts at an offset that is not a
    // multiple of 4.
    search.size = static_cast<std::uint32_t>(search_record[26]) |
                  static_cast<std::uint32_t>(search_record[27]) << 8 |
                  static_cast<std::uint32_t>(search_record[28]) << 16 |
                  static_cast<std::uint32_t>(search_record[29]) << 24;
    std::size_t i = 0;
    // Stops at 12 characters at most, which leaves room for the NUL.
    for (; i + 1 < sizeof search.name && search_record[30 + i] != 0; ++i) {
        search.name[i] = static_cast<char>(search_record[30 + i]);
    }
    search.name[i] = 0;
}

// Points DOS's disk transfer area at search_record. Both find calls do this first, because DOS
// reads and writes the search state wherever that area was last set.
int set_search_record() {
    DosRegisters r{};
    r.eax = 0x1A00;
    point_ds_dx(r, search_record);
    return call_dos(r);
}

// The name of a critical error (int 24h's code), as DOS's message has it.
const char* critical_error_text(std::uint8_t code) {
    switch (code) {
    case 0:
        return "Write protect";
    case 1:
        return "Unknown unit";
    case 2:
        return "Drive not ready";
    case 3:
        return "Unknown command";
    case 4:
        return "Data error";
    case 5:
        return "Bad request structure length";
    case 6:
        return "Seek error";
    case 7:
        return "Unknown media type";
    case 8:
        return "Sector not found";
    case 9:
        return "Printer out of paper";
    case 10:
        return "Write fault";
    case 11:
        return "Read fault";
    case 12:
        return "General failure";
    case 15:
        return "Invalid disk change";
    // Codes without a name still get a text, so a critical error is never reported as null.
    default:
        return "Disk error";
    }
}

[[noreturn]] void end_now(int status) {
    DosRegisters r{};
    r.eax = 0x4C00 | (static_cast<std::uint32_t>(status) & 0xFF);
    // Function 4Ch does not come back; the loop keeps the noreturn promise even if the interrupt
    // returns.
    for (;;) {
        dos_real_interrupt(0x21, &r);
    }
}

} // namespace

const char* dos_error_text(int error) {
    switch (error) {
    case 1:
        return "Invalid function";
    case DOS_FILE_NOT_FOUND:
        return "File not found";
    case DOS_PATH_NOT_FOUND:
        return "Path not found";
    case DOS_TOO_MANY_OPEN_FILES:
        return "Too many open files";
    case DOS_ACCESS_DENIED:
        return "Access denied";
    case DOS_INVALID_HANDLE:
        return "Invalid handle";
    case DOS_INSUFFICIENT_MEMORY:
        return "Insufficient memory";
    case DOS_INVALID_DRIVE:
        return "Invalid drive";
    case DOS_NO_MORE_FILES:
        return "No more files";
    case 21:
        return "Drive not ready";
    case 23:
        return "Data error";
    case 25:
        return "Seek error";
    case 27:
        return "Sector not found";
    case 29:
        return "Write fault";
    case 30:
        return "Read fault";
    case DOS_GENERAL_FAILURE:
        return "General failure";
    case 32:
        return "Sharing violation";
    case 33:
        return "Lock violation";
    case DOS_DISK_FULL:
        return "Disk full";
    case DOS_FAIL_ON_CRITICAL:
        // The error code says only that int 24h was raised. Its kind is read from
        // dos_critical_error now, so ask for the text before making further DOS calls.
        return critical_error_text(dos_critical_error);
    default:
        return nullptr;
    }
}

int dos_write(int handle, const void* data, std::size_t size) {
    const unsigned char* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // From low memory, 40000 bytes go out as 32768 and 7232; from high memory as 16384, 16384
        // and 7232. If a later chunk fails, the earlier ones stay written.
        std::size_t chunk = size < DIRECT_CHUNK ? size : DIRECT_CHUNK;
        int error = 0;
        if (dos_is_low(at, chunk)) {
            error = write_low(handle, at, chunk);
        } else {
            chunk = chunk < TRANSFER_SIZE ? chunk : TRANSFER_SIZE;
            bytes_copy(transfer, at, chunk);
            error = write_low(handle, transfer, chunk);
        }
        if (error != 0) {
            return error;
        }
        at += chunk;
        size -= chunk;
    }
    return 0;
}

int dos_write_text(int handle, const char* text, std::size_t size) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // An LF needs two bytes, so the buffer is written out while fewer than two are free. The
        // check comes before the character is looked at, which keeps a CR LF pair in one write.
        if (used + 2 > TRANSFER_SIZE) {
            if (int error = write_low(handle, transfer, used)) {
                return error;
            }
            used = 0;
        }
        if (text[i] == '\n') {
            transfer[used++] = '\r';
        }
        transfer[used++] = static_cast<unsigned char>(text[i]);
    }
    // With nothing left, write_low must not be called, since DOS takes a write of 0 bytes as a
    // truncation.
    return used > 0 ? write_low(handle, transfer, used) : 0;
}

int dos_open(const char* path, int& handle) {
    if (!path_to_transfer(path)) {
        return DOS_PATH_NOT_FOUND;
    }
    DosRegisters r{};
    r.eax = 0x3D00; // read only
    point_ds_dx(r, transfer);
    if (int error = call_dos(r)) {
        return error;
    }
    // The handle is set only on success; after an error the caller's variable is as it was.
    handle = static_cast<int>(r.eax & 0xFFFF);
    return 0;
}

int dos_read(int handle, void* data, std::size_t size, std::size_t& done) {
    unsigned char* at = static_cast<unsigned char*>(data);
    done = 0;
    while (done < size) {
        std::size_t chunk = size - done < DIRECT_CHUNK ? size - done : DIRECT_CHUNK;
        bool low = dos_is_low(at + done, chunk);
        // A chunk that has to pass through the transfer buffer can be no larger than it.
        if (!low && chunk > TRANSFER_SIZE) {
            chunk = TRANSFER_SIZE;
        }
        DosRegisters r{};
        r.eax = 0x3F00;
        r.ebx = static_cast<std::uint32_t>(handle);
        r.ecx = static_cast<std::uint32_t>(chunk);
        point_ds_dx(r, low ? static_cast<void*>(at + done) : static_cast<void*>(transfer));
        if (int error = call_dos(r)) {
            return error;
        }
        std::size_t got = r.eax & 0xFFFF;
        if (!low) {
            // Only the bytes that came are copied, so the rest of the caller's buffer stays
            // untouched.
            bytes_copy(at + done, transfer, got);
        }
        done += got;
        // A short count means the end of the file, or the end of a line on the console; another
        // read could wait for more input. After an error, done still counts the chunks already
        // read.
        if (got < chunk) {
            break;
        }
    }
    return 0;
}

int dos_close(int handle) {
    DosRegisters r{};
    r.eax = 0x3E00;
    r.ebx = static_cast<std::uint32_t>(handle);
    return call_dos(r);
}

int dos_seek(int handle, std::int32_t offset, int origin, std::uint32_t& position) {
    DosRegisters r{};
    r.eax = 0x4200 | static_cast<std::uint32_t>(origin & 0xFF);
    r.ebx = static_cast<std::uint32_t>(handle);
    // The offset travels as two 16-bit halves in CX:DX, so -1 becomes FFFF:FFFF; the new position
    // comes back the same way in DX:AX.
    std::uint32_t bits = static_cast<std::uint32_t>(offset);
    r.ecx = bits >> 16;
    r.edx = bits & 0xFFFF;
    if (int error = call_dos(r)) {
        return error;
    }
    position = (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF);
    return 0;
}

int dos_is_device(int handle, bool& device) {
    DosRegisters r{};
    r.eax = 0x4400;
    r.ebx = static_cast<std::uint32_t>(handle);
    if (int error = call_dos(r)) {
        return error;
    }
    // Bit 7 of the device information word is set for a character device.
    device = (r.edx & 0x80) != 0;
    return 0;
}

int dos_attributes(const char* path, std::uint8_t& attributes) {
    if (!path_to_transfer(path)) {
        return DOS_PATH_NOT_FOUND;
    }
    DosRegisters r{};
    r.eax = 0x4300;
    point_ds_dx(r, transfer);
    if (int error = call_dos(r)) {
        return error;
    }
    attributes = static_cast<std::uint8_t>(r.ecx & 0xFF);
    return 0;
}

int dos_find_first(DosSearch& search, const char* pattern, std::uint8_t attributes) {
    if (!path_to_transfer(pattern)) {
        return DOS_PATH_NOT_FOUND;
    }
    // The pattern is already in the transfer buffer and the record has a buffer of its own, so the
    // two do not disturb each other.
    if (int error = set_search_record()) {
        return error;
    }
    DosRegisters r{};
    r.eax = 0x4E00;
    r.ecx = attributes;
    point_ds_dx(r, transfer);
    if (int error = call_dos(r)) {
        return error;
    }
    copy_found(search);
    return 0;
}

int dos_find_next(DosSearch& search) {
    // Puts this search's state back, as another search may have used the shared record since. If
    // no entry is found, search keeps the previous one.
    bytes_copy(search_record, search.record, sizeof search.record);
    if (int error = set_search_record()) {
        return error;
    }
    DosRegisters r{};
    r.eax = 0x4F00;
    if (int error = call_dos(r)) {
        return error;
    }
    copy_found(search);
    return 0;
}

int dos_current_drive() {
    DosRegisters r{};
    r.eax = 0x1900;
    call_dos(r);
    return static_cast<int>(r.eax & 0xFF);
}

int dos_current_directory(int drive, char (&path)[65]) {
    DosRegisters r{};
    r.eax = 0x4700;
    r.edx = static_cast<std::uint32_t>(drive);
    // This function takes its buffer in DS:SI, not in DS:DX like the others.
    r.ds = dos_segment(transfer);
    r.esi = dos_offset(transfer);
    if (int error = call_dos(r)) {
        return error;
    }
    bytes_copy(path, transfer, sizeof path);
    // Makes sure the path is terminated, whatever DOS left in the last byte.
    path[64] = 0;
    return 0;
}

void dos_dbcs_table(DosLeadBytes& lead_bytes) {
    // Set first, so that a DOS without this function leaves an empty table.
    lead_bytes.count = 0;
    DosRegisters r{};
    r.eax = 0x6300;
    if (call_dos(r) != 0 || (r.eax & 0xFF) != 0) {
        return;
    }
    // DS:SI is a real-mode address: segment 0123h with offset 0010h means linear 1240h.
    const unsigned char* pairs = static_cast<const unsigned char*>(
        dos_linear_pointer(static_cast<std::uint32_t>(r.ds) * 16 + (r.esi & 0xFFFF)));
    // A pair of zeros ends the list; the limit of 8 is the size of the arrays.
    for (; lead_bytes.count < 8 && (pairs[0] != 0 || pairs[1] != 0); pairs += 2) {
        lead_bytes.first[lead_bytes.count] = pairs[0];
        lead_bytes.last[lead_bytes.count] = pairs[1];
        ++lead_bytes.count;
    }
}

// DOS does not free extended memory when a program ends, so each way out calls this. The heap must
// not be used afterwards.
void dos_release_xms() {
    DosRegisters r{};
    if (dos_process.dpmi_block != 0) {
        r.eax = 0x0502;
        r.esi = dos_process.dpmi_block >> 16;
        r.edi = dos_process.dpmi_block & 0xFFFF;
        dos_dpmi(&r);
        // Cleared so that a second call does not free the block again.
        dos_process.dpmi_block = 0;
        r = DosRegisters{};
    }
    std::uint32_t routine =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&dos_give_back));
    // The high half is the segment, the low half the offset: an image at 20000h gives segment
    // 2000h. The routine's own address must therefore stay below 64 KiB.
    dos_real_far_call((dos_process.image_base >> 4) << 16 | routine, &r);
}

void dos_exit(int status) {
    // Set before the flush, so that Ctrl-C during its DOS calls lets the exit finish. The flush
    // precedes the release because the heap is still intact then.
    dos_process.exiting = true;
    dos_flush_streams();
    dos_release_xms();
    end_now(status);
}

extern "C" void dos_a20_lost() {
    dos_process.exiting = true;
    // The streams are not flushed here, so text they still hold is lost. The message needs no
    // heap: it is static and goes out through the transfer buffer.
    dos_release_xms();
    static const char message[] = "A20 is off and XMS cannot switch it on\n";
    dos_write_text(DOS_STANDARD_ERROR, message, sizeof message - 1);
    end_now(0xFF);
}

extern "C" void dos_finish(int status) {
    dos_exit(status);
}

extern "C" void dos_break() {
    // During an exit this simply returns, and the shutdown under way goes on.
    if (!dos_process.exiting) {
        dos_exit(DOS_STATUS_INTERRUPTED);
    }
}

extern "C" void dos_fault(std::uint32_t vector, std::uint32_t eip, std::uint32_t error_code) {
    if (!dos_process.exiting) {
        // A fault while exiting would fault again here: end without a word.
        dos_process.exiting = true;
        char message[80];
        std::size_t length =
            vector == 8 || (vector >= 10 && vector <= 14) || vector == 17
                ? format_to_buffer(
                      message, sizeof message, "CPU exception %lu (error %04lX) at %08lX\n",
                      static_cast<unsigned long>(vector), static_cast<unsigned long>(error_code),
                      static_cast<unsigned long>(eip))
                : format_to_buffer(message, sizeof message, "CPU exception %lu at %08lX\n",
                                   static_cast<unsigned long>(vector),
                                   static_cast<unsigned long>(eip));
        dos_write_text(DOS_STANDARD_ERROR, message, length);
        dos_release_xms();
    }
    end_now(0xFF);
}
