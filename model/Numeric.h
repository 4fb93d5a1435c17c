// The extended-precision primitives the model computes with: the processor's numeric mode, the
// operations that IEEE rules make exact (one instruction each on the x87), and correctly rounded
// log2 and 2^f - 1. Deliberately nothing of the model here: of ours it includes only Extended.h.
#pragma once

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "model/Extended.h"

#if defined(__x86_64__) || defined(__i386__)
#define OSTR_NUMERIC_X86 1
#else
#define OSTR_NUMERIC_X86 0
#endif

namespace ostr {

// The model's doubles are IEEE doubles, each operation rounded once to 53 bits: on 32-bit x86
// that takes SSE2 (-msse2 -mfpmath=sse), since the x87 would keep them in extended precision.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be done in double precision");

// The x87 unit, where Extended is computed on it, is the reference: 64-bit significand, round to
// nearest even, every exception masked. Every Extended intermediate of the model relies on this
// mode; SoftExtended computes in it whatever the processor's mode. The unit that does the
// model's few double operations is set to its IEEE default likewise: round to nearest even,
// exceptions masked, no flushing of subnormals to zero (SSE's MXCSR on x86, FPCR on ARM64, the
// C rounding mode elsewhere).
inline void SetExtendedPrecisionMode() {
#if OSTR_HAS_X87
    const uint16_t controlWord = 0x037F;
    asm volatile("fldcw %0" : : "m"(controlWord));
#endif
#if OSTR_NUMERIC_X86
    const uint32_t sseControl = 0x1F80;
    asm volatile("ldmxcsr %0" : : "m"(sseControl));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(uint64_t{0}));
#else
    std::fesetround(FE_TONEAREST);
#endif
}

#if OSTR_HAS_X87
inline uint16_t ExtendedControlWord() {
    uint16_t controlWord;
    asm volatile("fnstcw %0" : "=m"(controlWord));
    return controlWord;
}
#endif

// The numeric mode a caller had, to be given back when a call into the codec returns.
struct NumericMode {
#if OSTR_HAS_X87
    uint16_t ControlWord;
#endif
#if OSTR_NUMERIC_X86
    uint32_t SseControl;
#elif defined(__aarch64__)
    uint64_t Fpcr;
#else
    int Rounding;
#endif
};
inline NumericMode CurrentNumericMode() {
    NumericMode mode;
#if OSTR_HAS_X87
    asm volatile("fnstcw %0" : "=m"(mode.ControlWord));
#endif
#if OSTR_NUMERIC_X86
    asm volatile("stmxcsr %0" : "=m"(mode.SseControl));
#elif defined(__aarch64__)
    asm volatile("mrs %0, fpcr" : "=r"(mode.Fpcr));
#else
    mode.Rounding = std::fegetround();
#endif
    return mode;
}
inline void RestoreNumericMode(const NumericMode& mode) {
#if OSTR_HAS_X87
    asm volatile("fldcw %0" : : "m"(mode.ControlWord));
#endif
#if OSTR_NUMERIC_X86
    asm volatile("ldmxcsr %0" : : "m"(mode.SseControl));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(mode.Fpcr));
#else
    std::fesetround(mode.Rounding);
#endif
}

// x -> x rounded once to double: every value the model keeps ("stores") passes through here.
inline double Stored(Extended x) {
    return ExtendedToDouble(x);
}

// stored -> Stored((x - y) + stored), every operation in extended precision, returned as an
// Extended too, for a chain that goes on computing with it from x. On the x87 the chain's
// value is also made as x + (stored - y), the difference made off the chain and the sum
// rounded once under the 53-bit precision control: one operation after x where the
// definition takes three. Where both differences are exact (for the chain, where the mixed
// cost above has moved little from its stored value and a carried cost lies near the mixed
// cost above it, as they nearly always do), both ways round the one exact sum; only a double
// rounding (the extended sum halfway between two doubles) or a sum below the doubles' normal
// range then tells them apart. A test beside the chain compares the chain's value with the
// stored one, and the stored one goes on wherever they differ; equal, they are the same bits
// (a zero's sign is the same both ways). The branch, not a selection, keeps the chain from
// waiting on the test.
inline Extended CarryStored(double& stored, Extended x, const double& y) {
#if OSTR_EXTENDED_IS_X87
    static const uint16_t doubleControl = 0x027F, extendedControl = 0x037F;
    // The asm leaves the stored sum as an Extended on top of the chain's value: two values
    // out for the one in, so that the compilers leave room for the one it pushes.
    Extended rounded, chain;
    bool differs;
    asm("fldl %2\n\t"
        "fsubl %4\n\t"
        "fldcw %5\n\t"
        "fadd %%st(1), %%st\n\t"
        "fldcw %6\n\t"
        "fxch\n\t"
        "fsubl %4\n\t"
        "faddl %2\n\t"
        "fstpl %2\n\t"
        "fldl %2\n\t"
        "fucomi %%st(1), %%st"
        : "=t"(rounded), "=u"(chain), "+m"(stored), "=@ccne"(differs)
        : "m"(y), "m"(doubleControl), "m"(extendedControl), "0"(x));
    // Never NaN (the costs are bounded), which would test as equal. The empty statement keeps
    // the compiler from turning the branch into a selection.
    if (__builtin_expect(differs, 0)) {
        asm volatile("" : "+t"(rounded));
        return rounded;
    }
    return chain;
#else
    stored = Stored((x - y) + Extended(stored));
    return Extended(stored);
#endif
}

// (own, mix) -> (Stored(d), Stored(d * weight + complement * carried)) with d = own - log2,
// every operation in extended precision; returns the mix before its rounding, for a chain that
// goes on with it. On the x87 it is written out, so that the chain's two operations (on
// `carried`) come first and no value waits on a shuffle of the register stack; the operations
// and their roundings are the same.
inline Extended MixStored(double& own, double& mix, const double& log2, const double& weight,
                          const Extended& complement, Extended carried) {
#if OSTR_EXTENDED_IS_X87
    // The product with the complement is left below the mix: two values out for the one in,
    // so that the compilers leave room for the one the asm pushes.
    Extended mixed, product;
    asm("fldt %[complement]\n\t"
        "fmulp\n\t"
        "fldl %[own]\n\t"
        "fsubl %[log2]\n\t"
        "fstl %[own]\n\t"
        "fmull %[weight]\n\t"
        "fadd %%st(1), %%st\n\t"
        "fstl %[mix]"
        : "=t"(mixed), "=u"(product), [own] "+m"(own), [mix] "=m"(mix)
        : "0"(carried), [complement] "m"(complement), [log2] "m"(log2), [weight] "m"(weight));
    (void)product;
    return mixed;
#else
    const Extended difference = Extended(own) - log2;
    const Extended mixed = difference * weight + complement * carried;
    own = Stored(difference);
    mix = Stored(mixed);
    return mixed;
#endif
}

// v -> log2(v) for a positive double v, correctly rounded to the 64-bit significand of the
// extended format (nearest, ties to even). Not FYL2X: processors disagree on its last bits, and
// a file must decode the same everywhere. 128-bit fixed point, MPFR where that cannot decide.
Extended Log2(double v);

// f -> 2^f - 1 for |f| <= 0.5, correctly rounded in the same way, for the same reason (F2XM1).
Extended Exp2Minus1(double f);

// The same two through MPFR alone: slow, the reference the fast paths are checked against.
Extended Log2ByMpfr(double v);
Extended Exp2Minus1ByMpfr(double f);

// x -> x rounded to the nearest integer, ties to even (FRNDINT under the mode above).
inline Extended RoundToInteger(Extended x) {
    return ExtendedRoundToInteger(x);
}

// (x, r) -> x * 2^r for an integral r, exact unless the result leaves the range (FSCALE).
inline Extended ScaleByPowerOfTwo(Extended x, Extended r) {
    return ExtendedScale(x, r);
}

// v -> Stored(Log2(v)), the only form in which the model uses a logarithm. Fast: an extended
// approximation with a known error decides the double whenever its error interval stores to a
// single double, which is nearly always; Log2 itself settles the rest.
double StoredLog2(double v);

// out[i] = StoredLog2(v[i]) for i < count, four at a time with AVX2 and fused operations: only
// on x86 where the processor has both (HasWideLog2), and giving the same bits as StoredLog2. A
// count short of a multiple of WideLog2Lanes costs as much as the multiple.
constexpr uint32_t WideLog2Lanes = 4;
#if defined(__clang__)
void StoredLog2Wide(const double* v, double* out, uint32_t count);
#else
// The access attributes tell GCC that only `count` elements are read and written.
__attribute__((access(read_only, 1, 3), access(write_only, 2, 3))) void
StoredLog2Wide(const double* v, double* out, uint32_t count);
#endif
inline bool HasWideLog2() {
#if OSTR_NUMERIC_X86
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// x -> 2^x as the model forms it: r = x rounded to an integer, f = x - r,
// Stored(((2^f - 1) + 1) * 2^r) with Exp2Minus1; fast in the same way as StoredLog2.
double StoredExp2(double x);

// x -> x rounded to the nearest int32, ties to even (FISTP).
inline int32_t RoundToInt32(Extended x) {
    return ExtendedToInt32(x);
}

} // namespace ostr
