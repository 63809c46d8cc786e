// A first-fit heap over memory regions handed to it (conventional memory and
// an XMS block under DOS). It calls nothing else, so it builds and is tested
// on any host.
#pragma once

#include <cstddef>

// Every pointer the heap gives out is aligned to this, as operator new must be.
inline constexpr std::size_t HEAP_ALIGNMENT = 16;

// A block starts with its size; a free one keeps its link in what would be the
// caller's bytes.
struct HeapBlock {
    std::size_t size; // bytes, the size field included; a multiple of HEAP_ALIGNMENT
    HeapBlock* next;  // free blocks only: the next free block, by address
};

struct Heap {
    HeapBlock* free_list = nullptr; // in address order, neighbours merged
    std::size_t free_bytes = 0;     // in all free blocks, size fields included
};

// Adds the region [start, start + size) to the heap; a region too small for
// one block is ignored. Regions must not overlap.
void heap_add_region(Heap& heap, void* start, std::size_t size);

// size bytes aligned to HEAP_ALIGNMENT (a distinct pointer for 0 bytes), or
// nullptr when no free block is big enough.
void* heap_allocate(Heap& heap, std::size_t size);

// Returns a block heap_allocate gave out; nullptr is ignored.
void heap_release(Heap& heap, void* pointer);

// The most bytes one heap_allocate can get now.
std::size_t heap_largest_free(const Heap& heap);
