/*
 * Exercises the heap over plain memory: a test builds a region, hands it over with
 * heap_add_region, then allocates and releases blocks. It judges the outcome by the returned
 * pointers, by free_bytes, by heap_largest_free and by walking the free list. The recurring check
 * is that once everything is released, free_bytes is back at its first value and the region is a
 * single free block. The last test mixes random allocations and releases and verifies the contents
 * of blocks as well.
 */
#include "dos/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// A region that starts at a given distance past an aligned address.
struct Region {
    // Owns the bytes that start points into, so the Region must outlive the heap using it. A move
    // keeps the vector's storage and start stays good; a copy's start would still point into the
    // original.
    std::vector<unsigned char> memory;
    unsigned char* start;
    std::size_t size;
};

// The 64 spare bytes pay for the rounding below. The size shrinks by the misalignment, so the
// region's end stays at the aligned address plus the requested size; misalignment must not exceed
// size.
Region make_region(std::size_t size, std::size_t misalignment) {
    Region region;
    region.memory.resize(size + 64);
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(region.memory.data());
    // Rounds up to a multiple of 64: a base of 130 gives 193 / 64 * 64 = 192, so the start moves
    // up by 62 bytes.
    std::uintptr_t aligned = (base + 63) / 64 * 64;
    region.start = region.memory.data() + (aligned - base) + misalignment;
    region.size = size - misalignment;
    return region;
}

bool aligned(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % HEAP_ALIGNMENT == 0;
}

std::size_t free_block_count(const Heap& heap) {
    std::size_t count = 0;
    for (const HeapBlock* block = heap.free_list; block != nullptr; block = block->next) {
        ++count;
    }
    return count;
}

TEST(HeapTest, GivesAlignedPointersAtAnyRegionStart) {
    for (std::size_t misalignment = 0; misalignment < 32; ++misalignment) {
        Region region = make_region(4096, misalignment);
        Heap heap;
        heap_add_region(heap, region.start, region.size);
        // Nothing is released between sizes, so each request starts where odd-sized ones before it
        // left the heap. Size 0 must give a real pointer too.
        for (std::size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 100}) {
            unsigned char* p = static_cast<unsigned char*>(heap_allocate(heap, size));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned(p)) << misalignment << " " << size;
            EXPECT_GE(p, region.start);
            EXPECT_LE(p + size, region.start + region.size);
        }
    }
}

// Everything given back, in any order, makes the region one block again.
TEST(HeapTest, ReleasedNeighboursMergeInAnyOrder) {
    std::vector<int> order = {0, 1, 2, 3};
    // The order starts sorted, so next_permutation goes through all 24 orders before it returns
    // false.
    do {
        Region region = make_region(1024, 0);
        Heap heap;
        heap_add_region(heap, region.start, region.size);
        const std::size_t whole = heap.free_bytes;
        const std::size_t largest = heap_largest_free(heap);
        void* blocks[4];
        for (void*& block : blocks) {
            block = heap_allocate(heap, 100);
            ASSERT_NE(block, nullptr);
        }
        for (int i : order) {
            heap_release(heap, blocks[i]);
        }
        EXPECT_EQ(heap.free_bytes, whole);
        // The byte total alone would also match if the pieces lay side by side unmerged; the count
        // of one shows that they were joined.
        EXPECT_EQ(free_block_count(heap), 1u);
        EXPECT_EQ(heap_largest_free(heap), largest);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(HeapTest, LargestFreeIsExactlyWhatOneAllocationGets) {
    Region region = make_region(10000, 3);
    Heap heap;
    heap_add_region(heap, region.start, region.size);
    heap_allocate(heap, 1000);
    std::size_t largest = heap_largest_free(heap);
    Heap copy = heap;
    // One byte too many has to fail; the request goes to the copy, so the heap itself is handed
    // only the exact fit.
    EXPECT_EQ(heap_allocate(copy, largest + 1), nullptr);
    void* p = heap_allocate(heap, largest);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, largest);
    EXPECT_EQ(heap_largest_free(heap), 0u);
    // Even an empty block needs room of its own, so a full heap refuses size 0.
    EXPECT_EQ(heap_allocate(heap, 0), nullptr);
}

TEST(HeapTest, RunsOutAndRecovers) {
    Region region = make_region(64 * 1024, 8);
    Heap heap;
    heap_add_region(heap, region.start, region.size);
    const std::size_t whole = heap.free_bytes;
    std::vector<void*> blocks;
    while (void* p = heap_allocate(heap, 1000)) {
        blocks.push_back(p);
    }
    // A request for 1000 bytes uses up 1008 of free_bytes. The division drops the rest, which is
    // too short for another block.
    EXPECT_EQ(blocks.size(), whole / 1008);
    // Adding any overhead to the largest size_t wraps to a small number, which would wrongly fit;
    // the request must fail instead.
    EXPECT_EQ(heap_allocate(heap, static_cast<std::size_t>(-1)), nullptr);
    for (void* p : blocks) {
        heap_release(heap, p);
    }
    // Releasing null must change nothing, which the two checks after it confirm.
    heap_release(heap, nullptr);
    EXPECT_EQ(heap.free_bytes, whole);
    EXPECT_EQ(free_block_count(heap), 1u);
}

// Regions that do not touch stay apart: no block spans the gap.
TEST(HeapTest, SeparateRegionsNeverMerge) {
    Region region = make_region(8192, 0);
    Heap heap;
    // The higher region is added first, so the list also has to cope with a region that arrives
    // out of address order. Between 2048 and 4096 lies memory that the heap was never given.
    heap_add_region(heap, region.start + 4096, 4096);
    heap_add_region(heap, region.start, 2048);
    EXPECT_EQ(free_block_count(heap), 2u);
    // 5000 is less than both regions together but more than either alone.
    EXPECT_EQ(heap_allocate(heap, 5000), nullptr);
    void* high = heap_allocate(heap, 3000);
    // The high region has at most 4096 - 3000 = 1096 bytes left, so this block can only come from
    // the low one.
    void* low = heap_allocate(heap, 1500);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    EXPECT_GE(static_cast<unsigned char*>(high), region.start + 4096);
    EXPECT_LT(static_cast<unsigned char*>(low), region.start + 2048);
    heap_release(heap, high);
    heap_release(heap, low);
    EXPECT_EQ(free_block_count(heap), 2u);
}

// Regions too small for one block count for nothing.
TEST(HeapTest, IgnoresTinyRegions) {
    Region region = make_region(256, 0);
    Heap heap;
    for (std::size_t size : {0, 1, 8, 15}) {
        heap_add_region(heap, region.start + 64, size);
    }
    EXPECT_EQ(heap.free_list, nullptr);
    EXPECT_EQ(heap_allocate(heap, 0), nullptr);
}

// Random allocations and releases: the blocks never overlap (each keeps its
// own fill), and the bytes add up.
TEST(HeapTest, RandomUseKeepsBlocksApartAndAccounted) {
    Region region = make_region(256 * 1024, 5);
    Heap heap;
    heap_add_region(heap, region.start, region.size);
    const std::size_t whole = heap.free_bytes;
    std::mt19937 random(12345);
    struct Live {
        unsigned char* p;
        std::size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    std::size_t failures = 0;
    for (int step = 0; step < 20000; ++step) {
        // The test for an empty list also keeps the modulo in the other branch from dividing by
        // zero. Allocating in 55 of 100 steps makes the live blocks pile up until requests fail.
        if (live.empty() || random() % 100 < 55) {
            std::size_t size = random() % 4 == 0 ? random() % 20000 : random() % 200;
            unsigned char* p = static_cast<unsigned char*>(heap_allocate(heap, size));
            if (p == nullptr) {
                ++failures;
                // A refusal is right only if no free block was large enough for the request.
                ASSERT_LT(heap_largest_free(heap), size);
                continue;
            }
            ASSERT_TRUE(aligned(p));
            unsigned char fill = static_cast<unsigned char>(random());
            std::memset(p, fill, size);
            live.push_back(Live{p, size, fill});
        } else {
            std::size_t i = random() % live.size();
            const Live& block = live[i];
            for (std::size_t k = 0; k < block.size; ++k) {
                ASSERT_EQ(block.p[k], block.fill) << "block overwritten at step " << step;
            }
            heap_release(heap, block.p);
            // Fills the gap with the last entry, as order does not matter. `block` refers to this
            // slot, so the check and the release have to come first.
            live[i] = live.back();
            live.pop_back();
        }
    }
    EXPECT_GT(failures, 0u) << "the heap never filled up: the test is too kind";
    for (const Live& block : live) {
        heap_release(heap, block.p);
    }
    EXPECT_EQ(heap.free_bytes, whole);
    EXPECT_EQ(free_block_count(heap), 1u);
}

} // namespace
