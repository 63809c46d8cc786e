// A stand-in for the global operator new and operator delete (alloc_stand_in.cpp),
// for an executable that tests running out of memory.
#pragma once

#include <atomic>
#include <cstddef>

// While set, every request of ALLOC_ARMED_LIMIT bytes or more fails: the
// throwing forms throw std::bad_alloc, the nothrow forms return null.
inline constexpr std::size_t ALLOC_ARMED_LIMIT = 64 * 1024;
extern std::atomic<bool> alloc_armed;
