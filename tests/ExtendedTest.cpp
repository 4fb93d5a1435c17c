// The software extended format pinned by bit patterns: tables of edge cases with the results
// the x87 gives under the control word 0x037F, which both software forms must reproduce
// everywhere and this processor's x87 must reproduce on x86; then, on x86, a short sweep of
// both forms against the x87 over operands like the model's (tools/extended_sweep runs the
// long one).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "model/Extended.h"
#include "model/ExtendedSoft.h"
#include "model/NumericTables.h"

#if OSTR_HAS_X87
#include "tools/ExtendedSweep.h"
#endif

using namespace ostr;

namespace {

// Checks 80-bit extended arithmetic down to the last bit. Each table row pairs operands with the
// exact pattern expected and a phrase that is printed when the row fails. The same rows pass
// through several routes: the typed tests feed them to both software forms, ExtendedTest feeds
// them to the helpers of the type the build chose, and X87Test feeds them to the processor, which
// shows whether a failing row or an implementation is at fault. This constant is the format's
// explicit leading bit, set in normal numbers, infinities and NaNs and clear in zeros and
// denormals.
constexpr uint64_t IntegerBit = uint64_t{1} << 63;

// One row of two-operand arithmetic, A Operation B. For example, 1 plus {0x3FC0,
// 0xC000000000000000} adds 1.5 * 2^-63, which is one and a half units in the last place of 1. The
// exact sum lies midway between significands ending in 1 and 2, and the tie goes to the even one,
// so the row expects 0x8000000000000002.
struct BinaryCase {
    const char* Why;
    char Operation; // + - * / and s for scale
    // Sign and biased exponent come first, then the significand with its leading bit written out.
    // A normal number is significand * 2^(exponent - 16383 - 63), so {0x4000, 0xC000000000000000}
    // is 1.5 * 2 = 3. Exponent field 0 scales like field 1, which makes one denormal unit
    // 2^-16445.
    ExtendedBits A, B, Expected;
};

// Ties and sticky bits at the rounding position, cancellation, the denormals and the ends of
// the range, the special values, and the model's own kinds of operands.
// clang-format off
constexpr BinaryCase BinaryCases[] = {
    {"1 + half a unit: a tie, kept even",
     '+', {0x3FFF, 0x8000000000000000}, {0x3FBF, 0x8000000000000000}, {0x3FFF, 0x8000000000000000}},
    {"1 + three halves of a unit: a tie, rounded up to even",
     '+', {0x3FFF, 0x8000000000000000}, {0x3FC0, 0xC000000000000000}, {0x3FFF, 0x8000000000000002}},
    {"odd + half a unit: a tie, rounded up",
     '+', {0x3FFF, 0x8000000000000001}, {0x3FBF, 0x8000000000000000}, {0x3FFF, 0x8000000000000002}},
    {"1 + just under half a unit, the rest sticky",
     '+', {0x3FFF, 0x8000000000000000}, {0x3FBE, 0xFFFFFFFFFFFFFFFF}, {0x3FFF, 0x8000000000000000}},
    {"1 + a far smaller value: sticky only",
     '+', {0x3FFF, 0x8000000000000000}, {0x3F00, 0x8000000000000005}, {0x3FFF, 0x8000000000000000}},
    {"1 - a far smaller value: rounds back to 1",
     '-', {0x3FFF, 0x8000000000000000}, {0x3F00, 0x8000000000000005}, {0x3FFF, 0x8000000000000000}},
    {"1 - (1 - 2^-64): total cancellation to 2^-64",
     '-', {0x3FFF, 0x8000000000000000}, {0x3FFE, 0xFFFFFFFFFFFFFFFF}, {0x3FBF, 0x8000000000000000}},
    {"1 less just over half a unit below it: rounds down",
     '-', {0x3FFF, 0x8000000000000000}, {0x3FBE, 0x8000000000000001}, {0x3FFE, 0xFFFFFFFFFFFFFFFF}},
    {"1 - (0.5 + 2^-64): exponents one apart, exact",
     '-', {0x3FFF, 0x8000000000000000}, {0x3FFE, 0x8000000000000001}, {0x3FFD, 0xFFFFFFFFFFFFFFFE}},
    {"x - x is +0",
     '-', {0x4000, 0xC000000000000000}, {0x4000, 0xC000000000000000}, {0x0000, 0x0000000000000000}},
    {"-x + x is +0",
     '+', {0xC000, 0xC000000000000000}, {0x4000, 0xC000000000000000}, {0x0000, 0x0000000000000000}},
    {"-0 + -0 is -0",
     '+', {0x8000, 0x0000000000000000}, {0x8000, 0x0000000000000000}, {0x8000, 0x0000000000000000}},
    {"+0 + -0 is +0",
     '+', {0x0000, 0x0000000000000000}, {0x8000, 0x0000000000000000}, {0x0000, 0x0000000000000000}},
    {"-0 - +0 is -0",
     '-', {0x8000, 0x0000000000000000}, {0x0000, 0x0000000000000000}, {0x8000, 0x0000000000000000}},
    {"same exponent, carry out",
     '+', {0x4005, 0xFFFFFFFFFFFFFFFF}, {0x4005, 0xFFFFFFFFFFFFFFFF}, {0x4006, 0xFFFFFFFFFFFFFFFF}},
    {"carry out with a tie below",
     '+', {0x3FFF, 0xFFFFFFFFFFFFFFFF}, {0x3FBF, 0xC000000000000000}, {0x4000, 0x8000000000000000}},
    {"largest + half a unit: overflows",
     '+', {0x7FFE, 0xFFFFFFFFFFFFFFFF}, {0x7FBE, 0x8000000000000000}, {0x7FFF, 0x8000000000000000}},
    {"largest + under half a unit: stays",
     '+', {0x7FFE, 0xFFFFFFFFFFFFFFFF}, {0x7FBD, 0xFFFFFFFFFFFFFFFF}, {0x7FFE, 0xFFFFFFFFFFFFFFFF}},
    {"denormal + denormal",
     '+', {0x0000, 0x0000000000000001}, {0x0000, 0x0000000000000001}, {0x0000, 0x0000000000000002}},
    {"denormals summing to the smallest normal",
     '+', {0x0000, 0x7FFFFFFFFFFFFFFF}, {0x0000, 0x0000000000000001}, {0x0001, 0x8000000000000000}},
    {"smallest normal - smallest denormal",
     '-', {0x0001, 0x8000000000000000}, {0x0000, 0x0000000000000001}, {0x0000, 0x7FFFFFFFFFFFFFFF}},
    {"normal - normal to a denormal",
     '-', {0x0002, 0x8000000000000003}, {0x0002, 0x8000000000000000}, {0x0000, 0x0000000000000006}},
    {"inf - inf is the indefinite",
     '-', {0x7FFF, 0x8000000000000000}, {0x7FFF, 0x8000000000000000}, {0xFFFF, 0xC000000000000000}},
    {"-inf + 1 is -inf",
     '+', {0xFFFF, 0x8000000000000000}, {0x3FFF, 0x8000000000000000}, {0xFFFF, 0x8000000000000000}},
    {"quiet NaN + 1 keeps the NaN",
     '+', {0x7FFF, 0xC000000000001234}, {0x3FFF, 0x8000000000000000}, {0x7FFF, 0xC000000000001234}},
    {"1 - signalling NaN: quietened, sign kept",
     '-', {0x3FFF, 0x8000000000000000}, {0xFFFF, 0x8000000000001234}, {0xFFFF, 0xC000000000001234}},
    {"two NaNs: the larger significand",
     '+', {0x7FFF, 0xC000000000000001}, {0xFFFF, 0xC000000000000002}, {0xFFFF, 0xC000000000000002}},
    {"a cost less its log2 term",
     '+', {0x401C, 0xEB79A30981F3B800}, {0xBFFC, 0x9D40000000000000}, {0x401C, 0xEB79A308E4B3B800}},
    {"the mixed cost less its stored form",
     '-', {0x400E, 0x9C8F03150DAE4313}, {0x400E, 0x9C8F03150DAE4000}, {0x3FD8, 0xC4C0000000000000}},
    {"1 - 0.08, exact in 57 bits",
     '-', {0x3FFF, 0x8000000000000000}, {0x3FFB, 0xA3D70A3D70A3D800}, {0x3FFE, 0xEB851EB851EB8500}},
    {"odd factors: an exact tie, kept even",
     '*', {0x401F, 0x8000000080000000}, {0x401F, 0x8000000080000000}, {0x403F, 0x8000000100000000}},
    {"odd factors: a tie rounded up to even",
     '*', {0x401F, 0x8000000080000000}, {0x401F, 0x8000000180000000}, {0x403F, 0x8000000200000002}},
    {"3 times all ones: under a half, down",
     '*', {0x4000, 0xC000000000000000}, {0x403E, 0xFFFFFFFFFFFFFFFF}, {0x4040, 0xBFFFFFFFFFFFFFFF}},
    {"all ones squared",
     '*', {0x3FFF, 0xFFFFFFFFFFFFFFFF}, {0x3FFF, 0xFFFFFFFFFFFFFFFF}, {0x4000, 0xFFFFFFFFFFFFFFFE}},
    {"a weight times a complement",
     '*', {0x3FFD, 0xC28F5C28F5C29000}, {0x3FFE, 0x9EB851EB851EB800}, {0x3FFC, 0xF141205BC01A3732}},
    {"a cost times 1 - 0.08",
     '*', {0x401C, 0xEB79A30981F3B800}, {0x3FFE, 0xEB851EB851EB8500}, {0x401C, 0xD8A31B1D3A1DA92B}},
    {"smallest normal / 2 times: a denormal",
     '*', {0x0001, 0x8000000000000000}, {0x3FFE, 0x8000000000000000}, {0x0000, 0x4000000000000000}},
    {"into the denormals with a tie, kept even",
     '*', {0x0001, 0x8000000000000001}, {0x3FFE, 0x8000000000000000}, {0x0000, 0x4000000000000000}},
    {"the tie below the smallest normal rounds up to it",
     '*', {0x0001, 0x8000000000000000}, {0x3FFE, 0xFFFFFFFFFFFFFFFF}, {0x0001, 0x8000000000000000}},
    {"below half the smallest denormal: +0",
     '*', {0x0001, 0x8000000000000000}, {0x3F00, 0x8000000000000000}, {0x0000, 0x0000000000000000}},
    {"negative underflow keeps the sign",
     '*', {0x8001, 0x8000000000000000}, {0x3F00, 0x8000000000000000}, {0x8000, 0x0000000000000000}},
    {"largest * 2 overflows",
     '*', {0x7FFE, 0xFFFFFFFFFFFFFFFF}, {0x4000, 0x8000000000000000}, {0x7FFF, 0x8000000000000000}},
    {"largest * (1 + 2^-63) overflows by rounding",
     '*', {0x7FFE, 0xFFFFFFFFFFFFFFFF}, {0x3FFF, 0x8000000000000001}, {0x7FFF, 0x8000000000000000}},
    {"denormal * large",
     '*', {0x0000, 0x0000000000000003}, {0x7FFE, 0x8000000000000000}, {0x3FC2, 0xC000000000000000}},
    {"inf * 0 is the indefinite",
     '*', {0x7FFF, 0x8000000000000000}, {0x8000, 0x0000000000000000}, {0xFFFF, 0xC000000000000000}},
    {"-0 * 5 is -0",
     '*', {0x8000, 0x0000000000000000}, {0x4001, 0xA000000000000000}, {0x8000, 0x0000000000000000}},
    {"1 / 3",
     '/', {0x3FFF, 0x8000000000000000}, {0x4000, 0xC000000000000000}, {0x3FFD, 0xAAAAAAAAAAAAAAAB}},
    {"2 / 3",
     '/', {0x4000, 0x8000000000000000}, {0x4000, 0xC000000000000000}, {0x3FFE, 0xAAAAAAAAAAAAAAAB}},
    {"1 / 10",
     '/', {0x3FFF, 0x8000000000000000}, {0x4002, 0xA000000000000000}, {0x3FFB, 0xCCCCCCCCCCCCCCCD}},
    {"all ones / 1 + 2^-63",
     '/', {0x3FFF, 0xFFFFFFFFFFFFFFFF}, {0x3FFF, 0x8000000000000001}, {0x3FFF, 0xFFFFFFFFFFFFFFFD}},
    {"(count + bias) / (n + bias)",
     '/', {0x4001, 0xE028F5C28F5C28F6}, {0x4009, 0x9A53AE147AE147AE}, {0x3FF7, 0xB9EB90C16F4313CE}},
    {"frequency scale / sum of shares",
     '/', {0x4015, 0x8000000000000000}, {0x3FFF, 0xAE6666688C27E305}, {0x4014, 0xBBE3D104BB76A6F4}},
    {"3 denormal units / 2: a tie, up to even",
     '/', {0x0000, 0x0000000000000003}, {0x4000, 0x8000000000000000}, {0x0000, 0x0000000000000002}},
    {"5 denormal units / 2: a tie, down to even",
     '/', {0x0000, 0x0000000000000005}, {0x4000, 0x8000000000000000}, {0x0000, 0x0000000000000002}},
    {"largest / smallest denormal overflows",
     '/', {0x7FFE, 0x8000000000000000}, {0x0000, 0x0000000000000001}, {0x7FFF, 0x8000000000000000}},
    {"smallest denormal / 2: a tie, to +0",
     '/', {0x0000, 0x0000000000000001}, {0x4000, 0x8000000000000000}, {0x0000, 0x0000000000000000}},
    {"1 / -0 is -inf",
     '/', {0x3FFF, 0x8000000000000000}, {0x8000, 0x0000000000000000}, {0xFFFF, 0x8000000000000000}},
    {"0 / 0 is the indefinite",
     '/', {0x0000, 0x0000000000000000}, {0x0000, 0x0000000000000000}, {0xFFFF, 0xC000000000000000}},
    {"inf / inf is the indefinite",
     '/', {0x7FFF, 0x8000000000000000}, {0xFFFF, 0x8000000000000000}, {0xFFFF, 0xC000000000000000}},
    {"5 / inf is +0",
     '/', {0x4001, 0xA000000000000000}, {0x7FFF, 0x8000000000000000}, {0x0000, 0x0000000000000000}},
    {"scale 1 by -16400: a denormal",
     's', {0x3FFF, 0x8000000000000000}, {0xC00D, 0x8020000000000000}, {0x0000, 0x0000200000000000}},
    {"scale 1 by 16384: overflows",
     's', {0x3FFF, 0x8000000000000000}, {0x400D, 0x8000000000000000}, {0x7FFF, 0x8000000000000000}},
    {"scale by 2.9: truncated to 2",
     's', {0x4000, 0xC000000000000000}, {0x4000, 0xB999999999999800}, {0x4002, 0xC000000000000000}},
    {"scale by -2.9: truncated to -2",
     's', {0x4000, 0xC000000000000000}, {0xC000, 0xB999999999999800}, {0x3FFE, 0xC000000000000000}},
    {"scale by 0.5: unchanged",
     's', {0x0000, 0x0000000000000005}, {0x3FFE, 0x8000000000000000}, {0x0000, 0x0000000000000005}},
    {"scale 3 denormal units by -1: a tie, up to even",
     's', {0x0000, 0x0000000000000003}, {0xBFFF, 0x8000000000000000}, {0x0000, 0x0000000000000002}},
    {"scale 2^-16000 by 32383: the largest power of two",
     's', {0x017F, 0x8000000000000000}, {0x400D, 0xFCFE000000000000}, {0x7FFE, 0x8000000000000000}},
    {"scale 2^-16000 by 32384: overflows",
     's', {0x017F, 0x8000000000000000}, {0x400D, 0xFD00000000000000}, {0x7FFF, 0x8000000000000000}},
    {"scale by 1e300: overflows",
     's', {0x3FFF, 0x8000000000000000}, {0x43E1, 0xBF21E44003ACDD2D}, {0x7FFF, 0x8000000000000000}},
    {"scale by -1e300: +0",
     's', {0x3FFF, 0x8000000000000000}, {0xC3E1, 0xBF21E44003ACDD2D}, {0x0000, 0x0000000000000000}},
    {"scale 0 by inf is the indefinite",
     's', {0x0000, 0x0000000000000000}, {0x7FFF, 0x8000000000000000}, {0xFFFF, 0xC000000000000000}},
    {"scale inf by -inf is the indefinite",
     's', {0x7FFF, 0x8000000000000000}, {0xFFFF, 0x8000000000000000}, {0xFFFF, 0xC000000000000000}},
    {"scale -3 by -inf is -0",
     's', {0xC000, 0xC000000000000000}, {0xFFFF, 0x8000000000000000}, {0x8000, 0x0000000000000000}},
    {"scale 3 by inf is inf",
     's', {0x4000, 0xC000000000000000}, {0x7FFF, 0x8000000000000000}, {0x7FFF, 0x8000000000000000}},
    {"scale 3 by NaN is the NaN",
     's', {0x4000, 0xC000000000000000}, {0x7FFF, 0xC000000000000042}, {0x7FFF, 0xC000000000000042}},
};
// clang-format on

struct UnaryCase {
    const char* Why;
    // The result stays in the extended format, so values far beyond any integer type can be
    // rounded too. At 2^62 the last significand bit is worth 0.5: {0x403D, 0x8000000000000001} is
    // 2^62 + 0.5, a tie that goes down to the even 2^62. From 2^63 up no fraction bits are left
    // and the value comes back as it was.
    ExtendedBits X, Expected;
};

// clang-format off
constexpr UnaryCase RoundToIntegerCases[] = {
    {"2.5 to 2", {0x4000, 0xA000000000000000}, {0x4000, 0x8000000000000000}},
    {"3.5 to 4", {0x4000, 0xE000000000000000}, {0x4001, 0x8000000000000000}},
    {"-0.5 to -0", {0xBFFE, 0x8000000000000000}, {0x8000, 0x0000000000000000}},
    {"0.49 to +0", {0x3FFD, 0xFAE147AE147AE148}, {0x0000, 0x0000000000000000}},
    {"0.5000001 to 1", {0x3FFE, 0x8000000000010000}, {0x3FFF, 0x8000000000000000}},
    {"2^62 + 0.5: the last fraction bit, a tie, kept even",
     {0x403D, 0x8000000000000001}, {0x403D, 0x8000000000000000}},
    {"2^62 + 1.5: rounded up", {0x403D, 0x8000000000000003}, {0x403D, 0x8000000000000004}},
    {"2^63: no fraction bits", {0x403E, 0x8000000000000001}, {0x403E, 0x8000000000000001}},
    {"-(2^64 - 1) / 2: a tie to even",
     {0xC03D, 0xFFFFFFFFFFFFFFFF}, {0xC03E, 0x8000000000000000}},
    {"a denormal to +0", {0x0000, 0x0000000000003039}, {0x0000, 0x0000000000000000}},
    {"a signalling NaN made quiet", {0x7FFF, 0x8000000000000077}, {0x7FFF, 0xC000000000000077}},
    {"-inf unchanged", {0xFFFF, 0x8000000000000000}, {0xFFFF, 0x8000000000000000}},
};
// clang-format on

struct ToDoubleCase {
    const char* Why;
    ExtendedBits X;
    // Kept as a bit pattern because comparing doubles would take -0 for +0 and could never match a
    // NaN. A normal double drops the low 11 of the 64 significand bits, so a remainder of 0x400 is
    // the tie. A NaN's payload moves down by the same 11 bits: 0x1800 becomes 3.
    uint64_t Expected;
};

// clang-format off
constexpr ToDoubleCase ToDoubleCases[] = {
    {"1 + 2^-53: a tie, kept even", {0x3FFF, 0x8000000000000400}, 0x3FF0000000000000},
    {"1 + 3 * 2^-53: a tie, rounded up", {0x3FFF, 0x8000000000000C00}, 0x3FF0000000000002},
    {"a tie and a bit: up", {0x3FFF, 0x8000000000000401}, 0x3FF0000000000001},
    {"just under a tie: down", {0x3FFF, 0x80000000000003FF}, 0x3FF0000000000000},
    {"all ones: up to 2", {0x3FFF, 0xFFFFFFFFFFFFFFFF}, 0x4000000000000000},
    {"the largest double and half a unit: a tie, to inf",
     {0x43FE, 0xFFFFFFFFFFFFFC00}, 0x7FF0000000000000},
    {"the largest double and under half a unit",
     {0x43FE, 0xFFFFFFFFFFFFFBFF}, 0x7FEFFFFFFFFFFFFF},
    {"beyond double's range", {0x4400, 0x8000000000000000}, 0x7FF0000000000000},
    {"the smallest normal double", {0x3C01, 0x8000000000000000}, 0x0010000000000000},
    {"half the smallest subnormal: a tie, to +0",
     {0x3BCC, 0x8000000000000000}, 0x0000000000000000},
    {"over half the smallest subnormal", {0x3BCC, 0x8000000000000001}, 0x0000000000000001},
    {"1.5 times the smallest subnormal: a tie, to 2",
     {0x3BCD, 0xC000000000000000}, 0x0000000000000002},
    {"a subnormal with sticky bits", {0x3BF0, 0xFFFFFFFFFFFFFFFF}, 0x0000001000000000},
    {"the largest subnormal and half: up to the smallest normal",
     {0x3C00, 0xFFFFFFFFFFFFF800}, 0x0010000000000000},
    {"far below: -0", {0x8000, 0x0000000000000005}, 0x8000000000000000},
    {"-0", {0x8000, 0x0000000000000000}, 0x8000000000000000},
    {"a quiet NaN keeps its top payload", {0xFFFF, 0xC000000000001800}, 0xFFF8000000000003},
    {"a signalling NaN made quiet", {0x7FFF, 0x8000000000000800}, 0x7FF8000000000001},
    {"a NaN whose payload is all below double's",
     {0x7FFF, 0x8000000000000001}, 0x7FF8000000000000},
    {"the model's mixed cost", {0x400E, 0x9C8F03150DAE4313}, 0x40E391E062A1B5C8},
};
// clang-format on

struct ToInt32Case {
    const char* Why;
    ExtendedBits X;
    // Rounding comes before the range test, so -(2^31 + 0.5) first becomes -2^31 and is still in
    // range, while 2^31 - 0.5 becomes 2^31 and is not. The x87 answers a NaN or an out-of-range
    // value with -2147483648, the same number as a true -2^31, so the result alone does not tell
    // the two apart.
    int32_t Expected;
};

// clang-format off
constexpr ToInt32Case ToInt32Cases[] = {
    {"2.5: a tie, to 2", {0x4000, 0xA000000000000000}, 2},
    {"-2.5: a tie, to -2", {0xC000, 0xA000000000000000}, -2},
    {"1.5: a tie, to 2", {0x3FFF, 0xC000000000000000}, 2},
    {"0.5: a tie, to 0", {0x3FFE, 0x8000000000000000}, 0},
    {"-0.5: a tie, to 0", {0xBFFE, 0x8000000000000000}, 0},
    {"just over 0.5, to 1", {0x3FFE, 0x8000000000000010}, 1},
    {"2^31 - 0.75, to 2^31 - 1", {0x401D, 0xFFFFFFFE80000000}, 2147483647},
    {"2^31 - 0.5: a tie, to 2^31, out of range", {0x401D, 0xFFFFFFFF00000000}, -2147483648},
    {"2^31 - 1.5: a tie, to 2^31 - 2", {0x401D, 0xFFFFFFFD00000000}, 2147483646},
    {"-(2^31 - 1.5): a tie, to -(2^31 - 2)", {0xC01D, 0xFFFFFFFD00000000}, -2147483646},
    {"-(2^31 - 0.5): a tie, to -2^31, in range", {0xC01D, 0xFFFFFFFF00000000}, -2147483648},
    {"-(2^31 + 0.5): a tie, to -2^31, in range", {0xC01E, 0x8000000080000000}, -2147483648},
    {"-(2^31 + 0.75): out of range", {0xC01E, 0x80000000C0000000}, -2147483648},
    {"2^32: out of range", {0x401F, 0x8000000000000000}, -2147483648},
    {"a frequency: 4194304.5, to 4194304", {0x4015, 0x8000010000000000}, 4194304},
    {"a frequency: 4194305.5, to 4194306", {0x4015, 0x8000030000000000}, 4194306},
    {"a frequency: 1 + a scaled share", {0x4010, 0xBBE411070BBE3D11}, 192400},
    {"a denormal, to 0", {0x0000, 0x000000000000004D}, 0},
    {"NaN: the indefinite", {0x7FFF, 0xC000000000000000}, -2147483648},
    {"-inf: the indefinite", {0xFFFF, 0x8000000000000000}, -2147483648},
};
// clang-format on

struct FromDoubleCase {
    const char* Why;
    // Given as bits so that the signalling NaN and the subnormals can be written exactly.
    uint64_t Double;
    // No finite double needs rounding here, as 53 bits fit into 64 and the exponent range is
    // wider. A subnormal double therefore turns into a normal extended number: 2^-1074 gets the
    // exponent field 16383 - 1074 = 0x3BCD and a significand with its leading bit set.
    ExtendedBits Expected;
};

// clang-format off
constexpr FromDoubleCase FromDoubleCases[] = {
    {"0.1", 0x3FB999999999999A, {0x3FFB, 0xCCCCCCCCCCCCD000}},
    {"the smallest subnormal, normalised", 0x0000000000000001, {0x3BCD, 0x8000000000000000}},
    {"the largest subnormal", 0x000FFFFFFFFFFFFF, {0x3C00, 0xFFFFFFFFFFFFF000}},
    {"-0", 0x8000000000000000, {0x8000, 0x0000000000000000}},
    {"inf", 0x7FF0000000000000, {0x7FFF, 0x8000000000000000}},
    {"a signalling NaN, made quiet", 0x7FF0000000000001, {0x7FFF, 0xC000000000000800}},
    {"a quiet NaN, sign and payload kept", 0xFFF8000000000001, {0xFFFF, 0xC000000000000800}},
    {"the largest double", 0x7FEFFFFFFFFFFFFF, {0x43FE, 0xFFFFFFFFFFFFF800}},
    {"1e9, a cost", 0x41CDCD6500000000, {0x401C, 0xEE6B280000000000}},
};
// clang-format on

// The six relations as bits, in the order == != < <= > >=.
constexpr unsigned Equal = 1 | 8 | 32, Less = 2 | 4 | 8, Greater = 2 | 16 | 32, Unordered = 2;

// One pair with the outcome of all six relational operators, not just one, because with a NaN they
// are no longer each other's opposites: both < and >= are false then, and only != holds.
struct CompareCase {
    const char* Why;
    ExtendedBits A, B;
    // A mask with the bit positions that Relations builds. Equal is 1 + 8 + 32 = 41: ==, <= and >=
    // hold and the other three do not.
    unsigned Expected;
};

// clang-format off
constexpr CompareCase CompareCases[] = {
    {"1 and 1", {0x3FFF, IntegerBit}, {0x3FFF, IntegerBit}, Equal},
    {"+0 and -0", {0x0000, 0}, {0x8000, 0}, Equal},
    {"1 and the next value up", {0x3FFF, IntegerBit}, {0x3FFF, IntegerBit | 1}, Less},
    {"-1 and the next value down", {0xBFFF, IntegerBit}, {0xBFFF, IntegerBit | 1}, Greater},
    {"a denormal and a smaller one", {0x0000, 6}, {0x0000, 5}, Greater},
    {"the largest denormal and the smallest normal",
     {0x0000, IntegerBit - 1}, {0x0001, IntegerBit}, Less},
    {"-0 and the smallest denormal", {0x8000, 0}, {0x0000, 1}, Less},
    {"-inf and the most negative finite value", {0xFFFF, IntegerBit}, {0xFFFE, ~uint64_t{0}}, Less},
    {"the largest finite value and inf", {0x7FFE, ~uint64_t{0}}, {0x7FFF, IntegerBit}, Less},
    {"a NaN and 1", {0x7FFF, 0xC000000000000000}, {0x3FFF, IntegerBit}, Unordered},
    {"a NaN and itself", {0x7FFF, 0xC000000000000001}, {0x7FFF, 0xC000000000000001}, Unordered},
    {"-inf and a signalling NaN", {0xFFFF, IntegerBit}, {0xFFFF, IntegerBit | 1}, Unordered},
};
// clang-format on

struct PartsCase {
    const char* Why;
    bool Negative;
    uint64_t Significand;
    // The power of two of the significand's lowest bit, not of its leading one. 5 with exponent -3
    // is 0.625, which is stored normalised as 1.25 * 2^-1, hence the field 0x3FFE. The significand
    // need not have bit 63 set, and a zero keeps its sign whatever the exponent.
    int Exponent;
    ExtendedBits Expected;
};

// clang-format off
constexpr PartsCase PartsCases[] = {
    {"a table's offset, -0xD3C70A37BDF7A294p-65",
     true, 0xD3C70A37BDF7A294, -65, {0xBFFD, 0xD3C70A37BDF7A294}},
    {"log2(e), 0xB8AA3B295C17F0BCp-63",
     false, 0xB8AA3B295C17F0BC, -63, {0x3FFF, 0xB8AA3B295C17F0BC}},
    {"5 * 2^-3, normalised", false, 5, -3, {0x3FFE, 0xA000000000000000}},
    {"-1", true, 1, 0, {0xBFFF, IntegerBit}},
    {"zero keeps its sign", true, 0, 7, {0x8000, 0}},
    {"the largest power of two", false, 1, 16383, {0x7FFE, IntegerBit}},
    {"the smallest denormal", false, 1, -16445, {0x0000, 1}},
    {"1.5 denormal units: a tie, up to even", false, 3, -16446, {0x0000, 2}},
};
// clang-format on

struct IntegerCase {
    const char* Why;
    // Made is already the outcome of a conversion, not an input: the integer goes through
    // Extended's constructor while the table is being initialised, and the test only compares the
    // two columns.
    ExtendedBits Made, Expected;
};

// The ends of the integer ranges show whether signedness and width survive the conversion.
// UINT32_MAX must become 2^32 - 1, with field 0x401E for 2^31 and 32 leading ones, and not -1.
// UINT64_MAX fills the whole significand, so a detour through a double would round it up to 2^64.
const IntegerCase IntegerCases[] = {
    {"int32 0", ExtendedBitsOf(Extended(int32_t{0})), {0x0000, 0}},
    {"int32 -1", ExtendedBitsOf(Extended(int32_t{-1})), {0xBFFF, IntegerBit}},
    {"INT32_MIN", ExtendedBitsOf(Extended(INT32_MIN)), {0xC01E, IntegerBit}},
    {"INT32_MAX", ExtendedBitsOf(Extended(INT32_MAX)), {0x401D, 0xFFFFFFFE00000000u}},
    {"UINT32_MAX", ExtendedBitsOf(Extended(UINT32_MAX)), {0x401E, 0xFFFFFFFF00000000u}},
    {"uint64 2^63", ExtendedBitsOf(Extended(uint64_t{1} << 63)), {0x403E, IntegerBit}},
    {"UINT64_MAX, all 64 bits kept", ExtendedBitsOf(Extended(UINT64_MAX)), {0x403E, ~uint64_t{0}}},
    {"INT64_MIN", ExtendedBitsOf(Extended(INT64_MIN)), {0xC03E, IntegerBit}},
};

// Soft cannot be deduced from the argument, so callers have to name it. The pattern goes in
// through FromBits instead of a numeric conversion, because the tables contain values such as
// signalling NaNs that no arithmetic may touch before the operation under test.
template <class Soft> Soft SoftOf(ExtendedBits x) {
    return Soft::FromBits(x.SignExponent, x.Significand);
}
// The way back from SoftOf. It copies the two stored fields and so neither rounds nor normalises,
// which lets a wrongly normalised result show up in the comparison.
template <class Soft> ExtendedBits BitsOf(Soft x) {
    return {x.SignExponent, x.Significand};
}

// Runs one row of BinaryCases on the software form Soft, with the pattern taken in by SoftOf and
// given back by BitsOf. The helpers' test and the x87 test make the same choice by operation for
// their own types, so an operation added to the table has to be added in all three places.
template <class Soft> ExtendedBits SoftBinary(char operation, ExtendedBits a, ExtendedBits b) {
    const Soft x = SoftOf<Soft>(a), y = SoftOf<Soft>(b);
    switch (operation) {
    case '+':
        return BitsOf(x + y);
    case '-':
        return BitsOf(x - y);
    case '*':
        return BitsOf(x * y);
    case '/':
        return BitsOf(x / y);
    // The table's 's' arrives here. Scaling multiplies x by two to the power of y cut off towards
    // zero: 3 scaled by 2.9 uses 2 and gives 12, and scaled by -2.9 uses -2 and gives 0.75.
    default:
        return BitsOf(x.Scale(y));
    }
}

// Applies each of the six operators separately and packs the answers into one mask, so that no
// operator is inferred from another and an inconsistent pair shows up as a mask that is none of
// the four expected ones.
template <class T> unsigned Relations(T a, T b) {
    // The comparisons need their parentheses: a shift binds tighter than a comparison, so without
    // them the shift would apply to b. For 1 and the next value up, !=, < and <= hold, which gives
    // 2 + 4 + 8 = 14, the mask Less.
    return (a == b) | (a != b) << 1 | (a < b) << 2 | (a <= b) << 3 | (a > b) << 4 | (a >= b) << 5;
}

// Comparing results as text makes the test exact where a numeric comparison is not: +0 and -0
// differ, and a NaN equals itself if sign and payload agree. A failure also prints both patterns
// in the notation of the tables.
std::string Text(ExtendedBits x) {
    char text[32];
    // Four digits, a colon and sixteen digits take 21 characters and the final zero, which fits
    // the buffer of 32. The cast is there because uint64_t is unsigned long on some platforms, and
    // %llX requires unsigned long long.
    std::snprintf(text, sizeof text, "%04X:%016llX", x.SignExponent,
                  static_cast<unsigned long long>(x.Significand));
    return text;
}

// Copies the bytes because reading a double through an integer pointer would break the language's
// aliasing rules. The bits tell -0 from +0 and one NaN from another.
uint64_t DoubleBits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
// The inverse of DoubleBits, used to turn the bit patterns of FromDoubleCases into doubles just
// before they are converted.
double DoubleOf(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Both software forms: the one with the compiler's 128-bit integers and the portable one.
template <class Soft> class SoftExtendedTest : public ::testing::Test {};
using SoftForms = ::testing::Types<SoftExtended, PortableSoftExtended>;
// Instantiates every TYPED_TEST of this suite once for each type in SoftForms, available in the
// test's body as TypeParam. A further software form only has to join that list to run through all
// the tables.
TYPED_TEST_SUITE(SoftExtendedTest, SoftForms);

// Both forms must give the same bits for the same row, as there is a single Expected column for
// them. A failure that appears under one type alone therefore points at what that form does
// differently, not at the table.
TYPED_TEST(SoftExtendedTest, ArithmeticGivesTheX87Bits) {
    for (const BinaryCase& c : BinaryCases)
        EXPECT_EQ(Text(SoftBinary<TypeParam>(c.Operation, c.A, c.B)), Text(c.Expected)) << c.Why;
}

// Covers the two roundings to an integer, both to nearest with ties to even. RoundToInteger keeps
// the extended format, with -0.5 becoming -0, whereas ToInt32 has no negative zero and gives 0 for
// the same value.
TYPED_TEST(SoftExtendedTest, RoundingToAnIntegerGivesTheX87Bits) {
    for (const UnaryCase& c : RoundToIntegerCases)
        EXPECT_EQ(Text(BitsOf(SoftOf<TypeParam>(c.X).RoundToInteger())), Text(c.Expected)) << c.Why;
    // Compared as plain integers, since an int32_t has no second pattern for the same value.
    for (const ToInt32Case& c : ToInt32Cases)
        EXPECT_EQ(SoftOf<TypeParam>(c.X).ToInt32(), c.Expected) << c.Why;
}

// Takes the three conversions together because they round differently: to a double, 64 bits are
// cut to 53 or fewer; from a double, finite values are exact; from parts, a 64-bit significand
// only has to be rounded when the value falls among the denormals.
TYPED_TEST(SoftExtendedTest, ConversionsGiveTheX87Bits) {
    for (const ToDoubleCase& c : ToDoubleCases)
        EXPECT_EQ(SoftOf<TypeParam>(c.X).ToDoubleBits(), c.Expected) << c.Why;
    for (const FromDoubleCase& c : FromDoubleCases)
        EXPECT_EQ(Text(BitsOf(TypeParam(DoubleOf(c.Double)))), Text(c.Expected)) << c.Why;
    // The last row shows the rounding: 3 * 2^-16446 is one and a half denormal units, a tie
    // between 1 and 2 that goes to the even 2.
    for (const PartsCase& c : PartsCases)
        EXPECT_EQ(Text(BitsOf(TypeParam::FromParts(c.Negative, c.Significand, c.Exponent))),
                  Text(c.Expected))
            << c.Why;
}

// Checks each pair in both orders, so that an operator which looks at the sign or exponent of only
// one operand is caught even though the table lists the pair once.
TYPED_TEST(SoftExtendedTest, ComparisonsFollowIeee) {
    for (const CompareCase& c : CompareCases) {
        EXPECT_EQ(Relations(SoftOf<TypeParam>(c.A), SoftOf<TypeParam>(c.B)), c.Expected) << c.Why;
        // The same the other way round: less and greater swap.
        const unsigned swapped = c.Expected == Less      ? Greater
                                 : c.Expected == Greater ? Less
                                                         : c.Expected;
        // Equal and Unordered are the same mask from either side, so only Less and Greater were
        // exchanged above. For +0 and -0 all of ==, <= and >= must hold in both orders, although
        // the patterns differ.
        EXPECT_EQ(Relations(SoftOf<TypeParam>(c.B), SoftOf<TypeParam>(c.A)), swapped) << c.Why;
    }
}

// Negation and absolute value have to work on the sign bit and not by arithmetic. Computing 0 - x
// would turn +0 into +0 instead of -0, and any arithmetic would make a signalling NaN quiet, so
// both operations must leave the significand as it is.
TYPED_TEST(SoftExtendedTest, SignOperationsTouchOnlyTheSign) {
    // In order: zero, one, a signalling NaN, a negative denormal and minus infinity. The NaN is
    // the telling one: its significand must still be 0x8000000000000001 afterwards, not
    // 0xC000000000000001.
    const ExtendedBits values[] = {{0x0000, 0},
                                   {0x3FFF, IntegerBit},
                                   {0x7FFF, 0x8000000000000001u},
                                   {0x8000, 5},
                                   {0xFFFF, IntegerBit}};
    for (const ExtendedBits& x : values) {
        const TypeParam v = SoftOf<TypeParam>(x);
        // The sign is bit 15 of the 16-bit field: the exclusive or flips it here and the mask
        // below clears it. The cast is needed since the operators work on int, and braces do not
        // allow narrowing that back to uint16_t.
        EXPECT_EQ(Text(BitsOf(-v)),
                  Text({static_cast<uint16_t>(x.SignExponent ^ 0x8000), x.Significand}));
        EXPECT_EQ(Text(BitsOf(v.Abs())),
                  Text({static_cast<uint16_t>(x.SignExponent & 0x7FFF), x.Significand}));
    }
}

// Gives ModelExpressions one name for the conversion whichever type it computes with. Wide is
// deduced from the argument, so this one template serves the software forms.
template <class Wide> int32_t ToInt32Of(BasicSoftExtended<Wide> x) {
    return x.ToInt32();
}
#if OSTR_HAS_X87
// Must stand before ModelExpressions. long double is a built-in type without a namespace, so
// argument-dependent lookup finds nothing for it, and a template's call only sees the overloads
// declared ahead of the template.
int32_t ToInt32Of(long double x) {
    return X87ToInt32(x);
}
#endif

// The model's expressions, written once for either type: doubles and integers mix with the
// extended values as they do with long double.
template <class E> struct ModelResults {
    // The extended results are kept as bits, so that results computed in different types can be
    // compared with each other. E appears in no member; it only makes the results of two types
    // distinct types.
    ExtendedBits Mix, Upper, Ratio, Sum, Scale;
    int32_t Frequency;
};
// Evaluates one set of expressions in type E. The function that reads out the bits is passed in
// because each type has its own. A change to a constant or to the order of operations changes the
// expected bits in TheModelsExpressionsGiveTheX87Bits, which then have to be worked out again.
template <class E, class Bits> ModelResults<E> ModelExpressions(Bits bitsOf) {
    const double w = 0.28, cost = 123456.789, log2 = -7.3125, upper = 4567.25, previous = 4567.0;
    // E(1.0) makes this an extended subtraction. The lowest bit of the double 0.28 is worth 2^-54,
    // so the difference needs at most 54 bits and is exact in 64, while a double's 53 might not
    // hold it.
    const E complement = E(1.0) - w;
    const E own = E(cost) - log2;
    const E mix = own * w + complement * upper;
    // Since upper is previous + 0.25, the result is mix + 0.25. The expected patterns show it: at
    // exponent 15 a unit is 2^-48, and the significands of Mix and Upper differ by 2^46 units,
    // which is 0.25.
    const E x = (mix - previous) + upper;
    // One unsigned and one signed operand on purpose, so that both kinds of integer are added to
    // an extended value below. The ratio is about 41.005 / 1234.615 = 0.0332.
    const uint32_t count = 41;
    const int32_t n = 1234;
    const E ratio = (count + E(0.005)) / (n + E(0.615));
    E sum = 0.0;
    // The quotient is formed from a double and an int and only widened when it is added. The sum 1
    // + 1/4 + 1/9 + 1/16 + 1/25 is about 1.4636, and its last bits depend on each term having been
    // rounded to a double first.
    for (int i = 1; i <= 5; ++i)
        sum += 1.0 / (i * i);
    // The test keeps a sum of zero from being divided by. Here 4194304 / 1.4636 gives about
    // 2865723.0, and the last result is that / 16 + 1 = 179108.69, which rounds to 179109.
    const E scale = sum > 0.0 ? 4194304.0 / sum : E(0.0);
    return {bitsOf(mix), bitsOf(x),     bitsOf(ratio),
            bitsOf(sum), bitsOf(scale), ToInt32Of(scale * 0.0625 + 1.0)};
}

TEST(ExtendedTest, TheModelsExpressionsGiveTheX87Bits) {
    // Uses the type the build chose, so the same fixed patterns bind a build on the x87 and one on
    // the software form.
    const ModelResults<Extended> r = ModelExpressions<Extended>(ExtendedBitsOf);
    // The field 0x400E stands for 2^15, so the top 16 bits of the significand are the integer
    // part: 0x93E2 is 37858, in line with 123464.1015 * 0.28 + 4567.25 * 0.72.
    EXPECT_EQ(Text(r.Mix), Text({0x400E, 0x93E25E50C5EB360Bu}));
    EXPECT_EQ(Text(r.Upper), Text({0x400E, 0x93E29E50C5EB360Bu}));
    EXPECT_EQ(Text(r.Ratio), Text({0x3FFA, 0x880A20880E5FA752u}));
    EXPECT_EQ(Text(r.Sum), Text({0x3FFF, 0xBB579BE02468ACC0u}));
    EXPECT_EQ(Text(r.Scale), Text({0x4014, 0xAEE8EBEF17907274u}));
    EXPECT_EQ(r.Frequency, 179109);
}

// Extended's helpers, whichever form this build chose.
TEST(ExtendedTest, HelpersFollowTheTables) {
    for (const BinaryCase& c : BinaryCases) {
        const Extended a = ExtendedFromBits(c.A), b = ExtendedFromBits(c.B);
        // The operators and ExtendedScale are those the rest of the program uses, so this checks
        // the thin layer over the chosen form: a helper wired to the wrong operation would fail
        // here even if the form itself passes its own tests.
        const Extended result = c.Operation == '+'   ? a + b
                                : c.Operation == '-' ? a - b
                                : c.Operation == '*' ? a * b
                                : c.Operation == '/' ? a / b
                                                     : ExtendedScale(a, b);
        EXPECT_EQ(Text(ExtendedBitsOf(result)), Text(c.Expected)) << c.Why;
    }
    for (const UnaryCase& c : RoundToIntegerCases)
        EXPECT_EQ(Text(ExtendedBitsOf(ExtendedRoundToInteger(ExtendedFromBits(c.X)))),
                  Text(c.Expected))
            << c.Why;
    for (const ToInt32Case& c : ToInt32Cases)
        EXPECT_EQ(ExtendedToInt32(ExtendedFromBits(c.X)), c.Expected) << c.Why;
    for (const ToDoubleCase& c : ToDoubleCases)
        EXPECT_EQ(DoubleBits(ExtendedToDouble(ExtendedFromBits(c.X))), c.Expected) << c.Why;
    for (const PartsCase& c : PartsCases)
        EXPECT_EQ(Text(ExtendedBitsOf(ExtendedFromParts(c.Negative, c.Significand, c.Exponent))),
                  Text(c.Expected))
            << c.Why;
    // Only this test reads the integer rows, because their first column was made with Extended and
    // not with a particular software form.
    for (const IntegerCase& c : IntegerCases)
        EXPECT_EQ(Text(c.Made), Text(c.Expected)) << c.Why;
    EXPECT_EQ(Text(ExtendedBitsOf(ExtendedAbs(ExtendedFromBits({0xBFFF, IntegerBit})))),
              Text({0x3FFF, IntegerBit}));
}

// The numeric tables' extended constants, written as sign, significand and exponent so that
// the same table serves the x87 and the software form: the scalars have the bits of their
// values rounded to 64 bits, and every constant comes back from its parts in either form.
TEST(ExtendedTest, TableConstantsHaveTheirBits) {
    // Fails the build, not the run, if FromParts or the comparison cannot be evaluated at compile
    // time, which the constant tables rely on in either form.
    static_assert(ExtendedFromParts(false, 0xB8AA3B295C17F0BCu, -63) == FastLog2E,
                  "at compile time");
    EXPECT_EQ(Text(ExtendedBitsOf(FastLog2E)), Text({0x3FFF, 0xB8AA3B295C17F0BCu}));
    // The sign bit is set, so this constant is minus half of log2(e): the same significand as the
    // line above with the exponent one lower.
    EXPECT_EQ(Text(ExtendedBitsOf(FastHalfLog2E)), Text({0xBFFE, 0xB8AA3B295C17F0BCu}));
    EXPECT_EQ(Text(ExtendedBitsOf(FastLn2)), Text({0x3FFE, 0xB17217F7D1CF79ACu}));
    EXPECT_EQ(Text(ExtendedBitsOf(FastHalfLn2Squared)), Text({0x3FFC, 0xF5FDEFFC162C7543u}));
    // The offsets of the two steps beside m = 1 are zeros, the others normal numbers.
    EXPECT_EQ(Text(ExtendedBitsOf(FastLog2Offset[FastLog2Unit])), Text({0x0000, 0}));
    EXPECT_EQ(Text(ExtendedBitsOf(FastLog2Offset[FastLog2Unit + 1])), Text({0x0000, 0}));
    // Gathers both tables into one list so that each constant goes through the same round trip
    // below.
    std::vector<Extended> constants(std::begin(FastLog2Offset), std::end(FastLog2Offset));
    constants.insert(constants.end(), std::begin(FastExp2Step), std::end(FastExp2Step));
    for (const Extended constant : constants) {
        const ExtendedBits bits = ExtendedBitsOf(constant);
        const bool negative = bits.SignExponent >> 15;
        // Undoes the format's bias and moves the exponent from the leading bit to the lowest one,
        // as FromParts expects. For log2(e) the field 0x3FFF gives 16383 - 16383 - 63 = -63. A
        // zero has no meaningful exponent, so 0 is passed for it.
        const int exponent = bits.Significand == 0 ? 0 : (bits.SignExponent & 0x7FFF) - 16383 - 63;
        // The exponent formula above holds only for normal numbers. A denormal or an unnormalised
        // constant has bit 63 clear with a nonzero significand, and this line reports it before
        // the round trips give a less telling failure.
        EXPECT_TRUE(bits.Significand == 0 || bits.Significand >> 63) << Text(bits);
        EXPECT_EQ(Text(BitsOf(SoftExtended::FromParts(negative, bits.Significand, exponent))),
                  Text(bits));
        EXPECT_EQ(
            Text(BitsOf(PortableSoftExtended::FromParts(negative, bits.Significand, exponent))),
            Text(bits));
#if OSTR_HAS_X87
        EXPECT_EQ(Text(X87BitsOf(X87FromParts(negative, bits.Significand, exponent))), Text(bits));
#endif
    }
}

// Constants made from their parts at compile time, in either form, and from doubles where the
// compiler can take a double's bits there.
static_assert(SoftExtended::FromParts(false, 0xB8AA3B295C17F0BCu, -63).SignExponent == 0x3FFF,
              "the software form builds constants at compile time");
#ifdef OSTR_EXTENDED_HAS_BIT_CAST
// 0.5 * 3 + 1 = 2.5 takes in an int and an unsigned operand, so the mixed operators must be usable
// in constant expressions as well. It depends on the macro because the constructor needs a
// double's bits at compile time.
static_assert(SoftExtended(0.5) * 3 + 1u == SoftExtended(2.5), "and computes with them there");
#endif

#if OSTR_HAS_X87

// Fixture for the tests that compute on the processor's x87 unit. Its results depend on the
// precision and rounding set in its control word, so a test that compares x87 bits belongs in this
// fixture and not in a plain TEST.
class X87Test : public ::testing::Test {
  protected:
    // GoogleTest calls this before each test body, so a test does not depend on the mode that an
    // earlier one left behind.
    void SetUp() override { SetX87Mode(); }
};

// The tables are what this processor's x87 computes: a wrong expectation fails here.
TEST_F(X87Test, TheTablesAreTheX87s) {
    // Goes through the same rows as the software forms but on long double. If a row fails here
    // too, its expectation is wrong; if it fails only in the typed tests, the software form is.
    for (const BinaryCase& c : BinaryCases) {
        const long double a = X87FromBits(c.A), b = X87FromBits(c.B);
        long double result = 0;
        switch (c.Operation) {
        case '+':
            result = a + b;
            break;
        case '-':
            result = a - b;
            break;
        case '*':
            result = a * b;
            break;
        case '/':
            result = a / b;
            break;
        default:
            result = X87Scale(a, b);
            break;
        }
        EXPECT_EQ(Text(X87BitsOf(result)), Text(c.Expected)) << c.Why;
    }
    for (const UnaryCase& c : RoundToIntegerCases)
        EXPECT_EQ(Text(X87BitsOf(X87RoundToInteger(X87FromBits(c.X)))), Text(c.Expected)) << c.Why;
    for (const ToInt32Case& c : ToInt32Cases)
        EXPECT_EQ(X87ToInt32(X87FromBits(c.X)), c.Expected) << c.Why;
    for (const ToDoubleCase& c : ToDoubleCases)
        EXPECT_EQ(DoubleBits(X87ToDouble(X87FromBits(c.X))), c.Expected) << c.Why;
    for (const FromDoubleCase& c : FromDoubleCases)
        EXPECT_EQ(Text(X87BitsOf(static_cast<long double>(DoubleOf(c.Double)))), Text(c.Expected))
            << c.Why;
    // Uses the compiler's own comparisons on long double, so the masks for NaNs and signed zeros
    // are confirmed by the hardware as well.
    for (const CompareCase& c : CompareCases)
        EXPECT_EQ(Relations(X87FromBits(c.A), X87FromBits(c.B)), c.Expected) << c.Why;
    for (const PartsCase& c : PartsCases)
        EXPECT_EQ(Text(X87BitsOf(X87FromParts(c.Negative, c.Significand, c.Exponent))),
                  Text(c.Expected))
            << c.Why;
    const ModelResults<long double> r = ModelExpressions<long double>(X87BitsOf);
    // BitsOf is a template, and a template's name alone gives no type for the Bits parameter to be
    // deduced from, so the form has to be spelled out. The results are then compared with the
    // x87's directly, without fixed patterns between them.
    const ModelResults<SoftExtended> s = ModelExpressions<SoftExtended>(BitsOf<SoftExtended>);
    EXPECT_EQ(Text(r.Mix), Text(s.Mix));
    EXPECT_EQ(Text(r.Scale), Text(s.Scale));
    EXPECT_EQ(r.Frequency, s.Frequency);
}

// A million operations of each kind against the x87. The portable form differs from the other
// only in its products and quotients, which it sweeps too.
TEST_F(X87Test, ShortSweepFindsNoDifference) {
    // Starts a fresh tally for each kind of operation, so a failure names the kind it belongs to
    // and the remaining kinds still run.
    for (const SweepKind kind : AllSweepKinds) {
        SweepTally tally;
        RunSweep<SoftExtended>(kind, 1000000, 7, tally);
        // For these two kinds both forms report into the same tally, and the one check below
        // covers them together.
        if (kind == SweepKind::Multiply || kind == SweepKind::Divide)
            RunSweep<PortableSoftExtended>(kind, 1000000, 8, tally);
        std::string examples;
        // Joins the recorded examples, one to a line, so that a failure shows operands to start
        // from and not just a number of differences.
        for (const std::string& example : tally.Examples)
            examples += "\n  " + example;
        EXPECT_EQ(tally.Differences, 0u) << SweepKindName(kind) << examples;
    }
}

#endif

} // namespace
