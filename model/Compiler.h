// The compiler's vocabulary the codec speaks: forced inlining and GCC's vector types.
// Nothing of the model here, and nothing of ours included.
#pragma once

#include <cstdint>

// For the small helpers of the hot loops, which must not become calls.
#define OSTR_ALWAYS_INLINE inline __attribute__((always_inline))

// A function compiled for AVX2 on x86, called only where the processor has it. No other
// processor has AVX2: there nothing calls it, and it is compiled plainly.
#if defined(__x86_64__) || defined(__i386__)
#define OSTR_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define OSTR_TARGET_AVX2
#endif

// GCC warns that a vector argument's passing depends on the instruction set; the vector
// helpers are always inlined, so no vector ever crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ostr {

// Vectors of W lanes, each lane computing exactly what the same operation on one value would.
// W = 2 doubles fit SSE2, which every x86-64 has; W = 4 fit AVX2.
template <int W> struct Lanes {
    typedef double Double __attribute__((vector_size(8 * W)));
    typedef long long Mask __attribute__((vector_size(8 * W))); // a comparison's result
    typedef unsigned long long Unsigned __attribute__((vector_size(8 * W)));
    typedef int Int __attribute__((vector_size(4 * W)));
    typedef uint32_t Word __attribute__((vector_size(4 * W)));
    typedef float Float __attribute__((vector_size(4 * W))); // for movmskps on word compares
};

} // namespace ostr
