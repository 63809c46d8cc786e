// What C++ code needs of its runtime without exceptions and RTTI: operator
// new and delete on the DOS heap, and what libstdc++'s header-only containers
// call where they would throw.
#include "dos/dos.h"
#include "dos/heap.h"
#include "dos/runtime.h"

#include <bits/functexcept.h>
#include <memory>
#include <new>

namespace {

[[noreturn]] void out_of_memory() {
    static const char MESSAGE[] = "malloc error\n";
    dos_write_text(DOS_STANDARD_ERROR, MESSAGE, sizeof MESSAGE - 1);
    dos_exit(2);
}

[[noreturn]] void internal_error(const char* what) {
    static const char PREFIX[] = "internal error: ";
    dos_write_text(DOS_STANDARD_ERROR, PREFIX, sizeof PREFIX - 1);
    std::size_t length = 0;
    while (what[length] != 0) {
        ++length;
    }
    dos_write_text(DOS_STANDARD_ERROR, what, length);
    dos_write_text(DOS_STANDARD_ERROR, "\n", 1);
    dos_exit(255);
}

void* allocate(std::size_t size) {
    void* p = heap_allocate(dos_process.heap, size);
    if (p == nullptr) {
        out_of_memory();
    }
    return p;
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heap_allocate(dos_process.heap, size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heap_allocate(dos_process.heap, size);
}
void operator delete(void* p) noexcept {
    heap_release(dos_process.heap, p);
}
void operator delete[](void* p) noexcept {
    heap_release(dos_process.heap, p);
}
void operator delete(void* p, std::size_t) noexcept {
    heap_release(dos_process.heap, p);
}
void operator delete[](void* p, std::size_t) noexcept {
    heap_release(dos_process.heap, p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    heap_release(dos_process.heap, p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    heap_release(dos_process.heap, p);
}

// Where libstdc++ would throw. Running out of memory, or asking for more than
// a container can hold, is the same trouble as a failed new; the rest are
// faults of the program.
namespace std {
void __throw_bad_alloc() {
    out_of_memory();
}
void __throw_bad_array_new_length() {
    out_of_memory();
}
void __throw_length_error(const char*) {
    out_of_memory();
}
void __throw_bad_exception() {
    internal_error("bad_exception");
}
void __throw_bad_cast() {
    internal_error("bad_cast");
}
void __throw_bad_typeid() {
    internal_error("bad_typeid");
}
void __throw_bad_function_call() {
    internal_error("bad_function_call");
}
void __throw_logic_error(const char* what) {
    internal_error(what);
}
void __throw_domain_error(const char* what) {
    internal_error(what);
}
void __throw_invalid_argument(const char* what) {
    internal_error(what);
}
void __throw_out_of_range(const char* what) {
    internal_error(what);
}
void __throw_out_of_range_fmt(const char* what, ...) {
    internal_error(what);
}
void __throw_runtime_error(const char* what) {
    internal_error(what);
}
void __throw_range_error(const char* what) {
    internal_error(what);
}
void __throw_overflow_error(const char* what) {
    internal_error(what);
}
void __throw_underflow_error(const char* what) {
    internal_error(what);
}
void __throw_system_error(int) {
    internal_error("system_error");
}
} // namespace std

// libstdc++ declares these instantiated in its library, which is not linked:
// an unoptimised build calls them instead of inlining them.
template class std::allocator<char>;

extern "C" {
// Static objects' destructors never run: the program's memory goes back to
// DOS when it ends.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) {
    return 0;
}
void __cxa_pure_virtual() {
    internal_error("pure virtual call");
}
[[noreturn]] void abort() noexcept {
    internal_error("abort");
}
}
