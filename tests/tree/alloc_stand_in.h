// A stand-in for the global operator new and operator delete (alloc_stand_in.cpp),
// for an executable that tests running out of memory.
#pragma once

#include <atomic>
#include <cstddef>

// While set, every request of ALLOC_ARMED_LIMIT bytes or more fails: the
// throwing forms throw std::bad_alloc, the nothrow forms return null.
inline constexpr std::size_t ALLOC_ARMED_LIMIT = 64 * 1024;
extern std::atomic<bool> alloc_armed;

// Counted failures, for a sweep over the points of a run where memory may
// run out: while alloc_fail_first is 0 or more, every allocation is counted
// (from 0, in alloc_seen), and those numbered from alloc_fail_first for
// alloc_fail_span allocations fail, whatever their size.
extern std::atomic<long> alloc_seen;
extern std::atomic<long> alloc_fail_first;
extern std::atomic<long> alloc_fail_span;
