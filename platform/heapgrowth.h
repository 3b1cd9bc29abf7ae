#pragma once
// Room made ahead on the calling thread's heap for a large result built of
// many small blocks (the paths a scan keeps, the records of a cache read).
//
// Memory a process takes for the first time costs far more than the work
// that fills it: every new page is a fault of its own, taken one at a time
// as the blocks are carved out of the heap's top. A builder that says how
// much it makes lets the heap grow a step ahead instead (as large as what it
// made so far, from 1 MB up to 8 MB): the step is taken from the heap as one
// block, its pages are made present with one call (on whole huge pages where
// the system gives them to a program that asks for them), and the block is
// given back at once, so the small blocks that follow are carved out of
// pages that are there already. Where the system lacks either call, the
// pages come one by one as before.

#include <QtGlobal>

namespace kplat {

class HeapGrowth {
public:
    HeapGrowth() = default;
    HeapGrowth(const HeapGrowth&) = delete;
    HeapGrowth& operator=(const HeapGrowth&) = delete;

    // About bytes more are being taken by small blocks on this thread.
    void made(qint64 bytes)
    {
        m_made += bytes;
        if (m_made >= m_ready)
            step();
    }

    // The size of the largest step ahead (taken once as much was made).
    static qint64 stepBytes();

private:
    void step();

    qint64 m_made = 0;
    qint64 m_ready = 0;
};

} // namespace kplat
