// What C++ code needs of its runtime without exceptions and RTTI: operator
// new and delete on the DOS heap, what libstdc++'s header-only containers
// call where they would throw, and the few routines of its library that its
// headers call (the red-black tree's steps, the steady clock).
#include "dos/dos.h"
#include "dos/heap.h"
#include "dos/rb_tree.h"
#include "dos/runtime.h"

#include <bits/functexcept.h>
#include <chrono>
#include <memory>
#include <new>

namespace {

[[noreturn]] void out_of_memory() {
    static const char MESSAGE[] = "malloc error\n";
    dos_flush_streams(); // the report so far comes first, as it would on any host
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

namespace std {
_Rb_tree_node_base* _Rb_tree_increment(_Rb_tree_node_base* x) throw() {
    return const_cast<_Rb_tree_node_base*>(tree_next(x));
}
const _Rb_tree_node_base* _Rb_tree_increment(const _Rb_tree_node_base* x) throw() {
    return tree_next(x);
}
_Rb_tree_node_base* _Rb_tree_decrement(_Rb_tree_node_base* x) throw() {
    return const_cast<_Rb_tree_node_base*>(tree_previous(x));
}
const _Rb_tree_node_base* _Rb_tree_decrement(const _Rb_tree_node_base* x) throw() {
    return tree_previous(x);
}
void _Rb_tree_insert_and_rebalance(const bool insert_left, _Rb_tree_node_base* x,
                                   _Rb_tree_node_base* parent, _Rb_tree_node_base& header) throw() {
    tree_insert(insert_left, x, parent, header);
}

// Without RTTI, a shared_ptr made by make_shared knows its tag by address
// alone: no other type_info is the tag's.
bool _Sp_make_shared_tag::_S_eq(const type_info&) noexcept {
    return false;
}

namespace chrono {
inline namespace _V2 {
// The BIOS counts 1193182 / 65536 ticks a second since midnight; the count
// starts again at midnight, and the clock goes on with a day added.
steady_clock::time_point steady_clock::now() noexcept {
    constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;
    constexpr std::uint64_t NANOSECONDS_PER_TICK = 54925439;
    std::uint32_t ticks = *static_cast<volatile std::uint32_t*>(dos_linear_pointer(0x46C));
    if (ticks < dos_process.clock_ticks) {
        ++dos_process.clock_days;
    }
    dos_process.clock_ticks = ticks;
    std::uint64_t total = std::uint64_t{dos_process.clock_days} * TICKS_PER_DAY + ticks;
    return time_point(duration(static_cast<rep>(total * NANOSECONDS_PER_TICK)));
}
} // namespace _V2
} // namespace chrono
} // namespace std

// libstdc++ declares these instantiated in its library, which is not linked:
// an unoptimised build calls them instead of inlining them.
template class std::allocator<char>;

extern "C" {
// One thread: libstdc++'s reference counts need no atomic instructions (which
// the 386 does not have), and the few it still asks for need no lock.
char __libc_single_threaded = 1;
unsigned __atomic_fetch_add_4(volatile void* at, unsigned value, int) {
    volatile unsigned* counter = static_cast<volatile unsigned*>(at);
    unsigned old = *counter;
    *counter = old + value;
    return old;
}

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
