#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// Denormal results are flushed to zero while it lives, as libebur128 computes: a silent
// stretch would otherwise take a filter's state into denormals, which cost a hundred
// times more, and the true peak would differ from the reference's in the last bits.
class FlushToZero
{
public:
#if defined(__SSE2__)
    FlushToZero() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | _MM_FLUSH_ZERO_ON); }
    ~FlushToZero() { _mm_setcsr(m_saved); }
#else
    FlushToZero() = default;
#endif
    FlushToZero(const FlushToZero &) = delete;
    FlushToZero &operator=(const FlushToZero &) = delete;

private:
#if defined(__SSE2__)
    unsigned m_saved;
#endif
};
