// The ring's calls as the fault tests make them: a stand-in, at link time,
// for src/host/ring_calls.cpp (see ring_stand_in.cpp).
#pragma once

#include <atomic>
#include <climits>

// What the stand-in does; the tests set it between runs. Calls of submit and
// wait are counted in one count for the whole process.
struct RingFaults {
    std::atomic<unsigned> calls{0};
    // From this call on, refuse times calls with answer (a negative errno).
    std::atomic<unsigned> refuse_from{UINT_MAX};
    std::atomic<unsigned> refuse_times{UINT_MAX};
    std::atomic<int> answer{0};
    std::atomic<unsigned> refused{0};
    // Halve the answers of these reads (down to one byte): those of files
    // tried whole, and the first ways' reads (at offsets: files with a size).
    std::atomic<bool> shorten_whole_reads{false};
    std::atomic<bool> shorten_reads{false};
};

RingFaults& ring_faults();

// Back to the real calls, with the counts at 0.
void reset_ring_faults();
