/*
 * Hands out aligned blocks from a list of free ones and takes them back. Regions and released
 * blocks enter the list through the same insertion, which joins neighbours that touch. Allocation
 * takes the first block large enough and cuts from its tail. The size in front of the caller's
 * bytes stays there while the block is in use, and release depends on it.
 */
#include "dos/heap.h"

#include <cstdint>

namespace {

constexpr std::size_t SIZE_FIELD = sizeof(std::size_t);
constexpr std::size_t MIN_BLOCK = HEAP_ALIGNMENT;
static_assert(sizeof(HeapBlock) <= MIN_BLOCK, "a free block must hold its link");

std::uintptr_t address_of(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

HeapBlock* block_at(std::uintptr_t address) {
    return reinterpret_cast<HeapBlock*>(address);
}

// Puts a block into the address-ordered list, merging it with the free
// neighbours it touches.
void insert_free(Heap& heap, HeapBlock* block) {
    // Counted before merging, which only joins bytes already counted.
    heap.free_bytes += block->size;
    HeapBlock* before = nullptr;
    HeapBlock* after = heap.free_list;
    while (after != nullptr && address_of(after) < address_of(block)) {
        before = after;
        after = after->next;
    }
    // The following block is absorbed first, so that a preceding one can then take in both at
    // once.
    if (after != nullptr && address_of(block) + block->size == address_of(after)) {
        block->size += after->size;
        after = after->next;
    }
    block->next = after;
    if (before != nullptr && address_of(before) + before->size == address_of(block)) {
        before->size += block->size;
        before->next = after;
    } else if (before != nullptr) {
        before->next = block;
    } else {
        heap.free_list = block;
    }
}

} // namespace

void heap_add_region(Heap& heap, void* start, std::size_t size) {
    // Blocks start just below an aligned address, so that what follows their
    // size field is aligned.
    std::uintptr_t first = address_of(start);
    std::uintptr_t end = first + size;
    // A region that wraps around the address space is ignored.
    if (end < first) {
        return;
    }
    // With a 4-byte size field, a region at 0x1000 gets its first block at 0x100C, so the caller's
    // bytes start at 0x1010.
    std::uintptr_t block =
        (first + SIZE_FIELD + HEAP_ALIGNMENT - 1) / HEAP_ALIGNMENT * HEAP_ALIGNMENT - SIZE_FIELD;
    if (block < first || block >= end || end - block < MIN_BLOCK) {
        return;
    }
    HeapBlock* free_block = block_at(block);
    free_block->size = (end - block) / HEAP_ALIGNMENT * HEAP_ALIGNMENT;
    insert_free(heap, free_block);
}

void* heap_allocate(Heap& heap, std::size_t size) {
    // Keeps the rounding below from wrapping to a small size.
    if (size > static_cast<std::size_t>(-1) - SIZE_FIELD - HEAP_ALIGNMENT) {
        return nullptr;
    }
    std::size_t need = (size + SIZE_FIELD + HEAP_ALIGNMENT - 1) / HEAP_ALIGNMENT * HEAP_ALIGNMENT;
    if (need < MIN_BLOCK) {
        need = MIN_BLOCK;
    }
    // The pointer that leads to the current block, so that the first block is unlinked like the
    // others.
    HeapBlock** link = &heap.free_list;
    for (HeapBlock* block = heap.free_list; block != nullptr; block = block->next) {
        if (block->size >= need) {
            HeapBlock* given = block;
            // Sizes are multiples of the alignment, so the cut-off tail keeps its bytes aligned.
            if (block->size - need >= MIN_BLOCK) {
                // The block's tail: the list keeps its link as it is.
                block->size -= need;
                given = block_at(address_of(block) + block->size);
                given->size = need;
            } else {
                *link = block->next;
            }
            heap.free_bytes -= given->size;
            return reinterpret_cast<unsigned char*>(given) + SIZE_FIELD;
        }
        link = &block->next;
    }
    return nullptr;
}

void heap_release(Heap& heap, void* pointer) {
    if (pointer != nullptr) {
        insert_free(heap, block_at(address_of(pointer) - SIZE_FIELD));
    }
}

std::size_t heap_largest_free(const Heap& heap) {
    std::size_t largest = 0;
    for (const HeapBlock* block = heap.free_list; block != nullptr; block = block->next) {
        if (block->size > largest) {
            largest = block->size;
        }
    }
    // The size field is not available to the caller.
    return largest < MIN_BLOCK ? 0 : largest - SIZE_FIELD;
}
