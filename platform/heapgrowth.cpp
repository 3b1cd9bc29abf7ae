#include "heapgrowth.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

// Known to kernels from 5.14 on; older ones refuse it and nothing is lost.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kplat {

namespace {

// Steps grow with what was made, from the first (a small result takes
// little ahead) to the largest (a large one takes few steps).
constexpr qint64 kFirstStep = qint64(1) << 20;
constexpr qint64 kStep = qint64(8) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// A step is carved out of the heap only when blocks of its size are not
// mapped apart, and stays there when given back only when the heap keeps
// that much free at its top. Both settings are process-wide; they are what
// the allocator comes to by itself once a block of a few megabytes has been
// freed (its thresholds follow the largest mapped block freed), set once
// and fixed instead.
void configureHeap()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, int(kStep + (kStep >> 1)));
        mallopt(M_TRIM_THRESHOLD, int(4 * kStep));
    });
}

// Makes the pages of a block this thread owns present, on huge pages where
// it holds whole ones. Neither call changes what the block holds.
void makePresent(void* block, size_t size)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t from = (begin + page - 1) & ~(page - 1);
    const uintptr_t to = (begin + size) & ~(page - 1);
    if (to <= from)
        return;
    const uintptr_t hugeFrom = (from + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t hugeTo = to & ~(kHugePage - 1);
    if (hugeTo > hugeFrom)
        madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

} // namespace

qint64 HeapGrowth::stepBytes()
{
    return kStep;
}

void HeapGrowth::step()
{
    configureHeap();
    const qint64 size = std::clamp(m_made, kFirstStep, kStep);
    m_ready = m_made + size;
    void* block = std::malloc(size_t(size));
    if (!block)
        return;
    makePresent(block, size_t(size));
    std::free(block);
}

} // namespace kplat
