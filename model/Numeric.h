// The extended-precision primitives the model computes with: the x87 mode, the operations that
// IEEE rules make exact (one instruction each), and correctly rounded log2 and 2^f - 1.
// Deliberately nothing of the model here: this header includes nothing of ours.
#pragma once

#include <cstdint>

// The x87 unit is the reference: 64-bit significand, round to nearest even, every exception
// masked. Every `long double` intermediate of the model relies on this mode. The SSE unit,
// which does the model's few double operations, is set to its IEEE default likewise: round
// to nearest even, exceptions masked, no flushing of subnormals to zero.
inline void SetExtendedPrecisionMode() {
    const uint16_t controlWord = 0x037F;
    asm volatile("fldcw %0" : : "m"(controlWord));
    const uint32_t sseControl = 0x1F80;
    asm volatile("ldmxcsr %0" : : "m"(sseControl));
}

inline uint16_t ExtendedControlWord() {
    uint16_t controlWord;
    asm volatile("fnstcw %0" : "=m"(controlWord));
    return controlWord;
}

// The numeric mode a caller had, to be given back when a call into the codec returns.
struct NumericMode {
    uint16_t ControlWord;
    uint32_t SseControl;
};
inline NumericMode CurrentNumericMode() {
    NumericMode mode;
    asm volatile("fnstcw %0" : "=m"(mode.ControlWord));
    asm volatile("stmxcsr %0" : "=m"(mode.SseControl));
    return mode;
}
inline void RestoreNumericMode(const NumericMode& mode) {
    asm volatile("fldcw %0" : : "m"(mode.ControlWord));
    asm volatile("ldmxcsr %0" : : "m"(mode.SseControl));
}

// x -> x rounded once to double: every value the model keeps ("stores") passes through here.
inline double Stored(long double x) {
    return static_cast<double>(x);
}

// v -> log2(v) for a positive double v, correctly rounded to the 64-bit significand of the
// extended format (nearest, ties to even). Not FYL2X: processors disagree on its last bits, and
// a file must decode the same everywhere. 128-bit fixed point, MPFR where that cannot decide.
long double Log2(double v);

// f -> 2^f - 1 for |f| <= 0.5, correctly rounded in the same way, for the same reason (F2XM1).
long double Exp2Minus1(double f);

// The same two through MPFR alone: slow, the reference the fast paths are checked against.
long double Log2ByMpfr(double v);
long double Exp2Minus1ByMpfr(double f);

// x -> x rounded to the nearest integer, ties to even (FRNDINT under the mode above).
inline long double RoundToInteger(long double x) {
    long double result;
    asm("frndint" : "=t"(result) : "0"(x));
    return result;
}

// (x, r) -> x * 2^r for an integral r, exact unless the result leaves the range (FSCALE).
inline long double ScaleByPowerOfTwo(long double x, long double r) {
    long double result;
    asm("fscale" : "=t"(result) : "0"(x), "u"(r));
    return result;
}

// v -> Stored(Log2(v)), the only form in which the model uses a logarithm. Fast: an extended
// approximation with a known error decides the double whenever its error interval stores to a
// single double, which is nearly always; Log2 itself settles the rest.
double StoredLog2(double v);

// out[i] = StoredLog2(v[i]) for i < count, four at a time with AVX2 and fused operations: only
// where the processor has both (HasWideLog2), and giving the same bits as StoredLog2. A count
// short of a multiple of WideLog2Lanes costs as much as the multiple.
constexpr uint32_t WideLog2Lanes = 4;
#if defined(__clang__)
void StoredLog2Wide(const double* v, double* out, uint32_t count);
#else
// The access attributes tell GCC that only `count` elements are read and written.
__attribute__((access(read_only, 1, 3), access(write_only, 2, 3))) void
StoredLog2Wide(const double* v, double* out, uint32_t count);
#endif
inline bool HasWideLog2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// x -> 2^x as the model forms it: r = x rounded to an integer, f = x - r,
// Stored(((2^f - 1) + 1) * 2^r) with Exp2Minus1; fast in the same way as StoredLog2.
double StoredExp2(double x);

// x -> x rounded to the nearest int32, ties to even (FISTP).
inline int32_t RoundToInt32(long double x) {
    int32_t result;
    asm("fistpl %0" : "=m"(result) : "t"(x) : "st");
    return result;
}
