// The C library's standard output and standard error, as compiled code calls
// them: text streams over DOS handles 1 and 2, each LF written as CR LF.
// Standard output is buffered; standard error is not, and writing to it
// first writes out what standard output holds, so that on the console the
// two come in the order the program wrote them.
#include "dos/builtins.h"
#include "dos/dos.h"
#include "dos/format.h"
#include "dos/runtime.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::size_t OUTPUT_BUFFER = 4096;

struct DosStream {
    int handle;
    bool buffered;
    bool failed; // a write failed: ferror
    std::size_t used;
    char buffer[OUTPUT_BUFFER];
};

// The C library's FILE objects only stand for the streams: compiled code
// never looks inside them.
FILE output_file{};
FILE error_file{};
DosStream output_stream{DOS_STANDARD_OUTPUT, true, false, 0, {}};
DosStream error_stream{DOS_STANDARD_ERROR, false, false, 0, {}};

DosStream* stream_of(FILE* file) {
    if (file == &output_file) {
        return &output_stream;
    }
    if (file == &error_file) {
        return &error_stream;
    }
    return nullptr;
}

int errno_of(int dos_error) {
    switch (dos_error) {
    case DOS_DISK_FULL:
        return ENOSPC;
    case DOS_ACCESS_DENIED:
        return EACCES;
    case DOS_INVALID_HANDLE:
        return EBADF;
    default:
        return EIO;
    }
}

bool write_through(DosStream& stream, const char* text, std::size_t size) {
    if (size == 0) {
        return true;
    }
    if (int error = dos_write_text(stream.handle, text, size)) {
        stream.failed = true;
        errno = errno_of(error);
        return false;
    }
    return true;
}

bool flush_stream(DosStream& stream) {
    // Emptied first: a Ctrl-C during the write ends the program, whose exit
    // flushes again and must not write the same text twice.
    std::size_t used = stream.used;
    stream.used = 0;
    return write_through(stream, stream.buffer, used);
}

bool put_text(DosStream& stream, const char* text, std::size_t size) {
    if (!stream.buffered) {
        flush_stream(output_stream); // a failure is the report's, for its ferror
        return write_through(stream, text, size);
    }
    if (size > sizeof stream.buffer - stream.used) {
        if (!flush_stream(stream)) {
            return false;
        }
        if (size >= sizeof stream.buffer) {
            return write_through(stream, text, size);
        }
    }
    bytes_copy(stream.buffer + stream.used, text, size);
    stream.used += size;
    return true;
}

int format_to_stream(DosStream& stream, const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    char small[256];
    std::size_t length = vformat_to_buffer(small, sizeof small, format, arguments);
    bool done = false;
    if (length < sizeof small) {
        done = put_text(stream, small, length);
    } else {
        char* text = new char[length + 1];
        vformat_to_buffer(text, length + 1, format, again);
        done = put_text(stream, text, length);
        delete[] text;
    }
    va_end(again);
    return done ? static_cast<int>(length) : EOF;
}

} // namespace

void dos_flush_streams() {
    flush_stream(output_stream);
}

extern "C" {

FILE* stdout = &output_file;
FILE* stderr = &error_file;

int fflush(FILE* file) {
    if (file == nullptr) {
        return flush_stream(output_stream) ? 0 : EOF;
    }
    DosStream* stream = stream_of(file);
    if (stream == nullptr) {
        errno = EBADF;
        return EOF;
    }
    return flush_stream(*stream) ? 0 : EOF;
}

int ferror(FILE* file) noexcept {
    DosStream* stream = stream_of(file);
    return stream == nullptr || stream->failed ? 1 : 0;
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* file) {
    DosStream* stream = stream_of(file);
    if (stream == nullptr) {
        errno = EBADF;
        return 0;
    }
    if (size == 0 || count == 0) {
        return 0;
    }
    return put_text(*stream, static_cast<const char*>(data), size * count) ? count : 0;
}

int fputs(const char* text, FILE* file) {
    DosStream* stream = stream_of(file);
    if (stream == nullptr) {
        errno = EBADF;
        return EOF;
    }
    return put_text(*stream, text, text_length(text)) ? 0 : EOF;
}

int fputc(int c, FILE* file) {
    DosStream* stream = stream_of(file);
    char byte = static_cast<char>(c);
    if (stream == nullptr) {
        errno = EBADF;
        return EOF;
    }
    return put_text(*stream, &byte, 1) ? static_cast<unsigned char>(byte) : EOF;
}

int vfprintf(FILE* file, const char* format, va_list arguments) {
    DosStream* stream = stream_of(file);
    if (stream == nullptr) {
        errno = EBADF;
        return EOF;
    }
    return format_to_stream(*stream, format, arguments);
}

int fprintf(FILE* file, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vfprintf(file, format, arguments);
    va_end(arguments);
    return length;
}

int printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vfprintf(stdout, format, arguments);
    va_end(arguments);
    return length;
}

int vsnprintf(char* buffer, std::size_t capacity, const char* format, va_list arguments) noexcept {
    return static_cast<int>(vformat_to_buffer(buffer, capacity, format, arguments));
}

int snprintf(char* buffer, std::size_t capacity, const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(buffer, capacity, format, arguments);
    va_end(arguments);
    return length;
}

} // extern "C"
