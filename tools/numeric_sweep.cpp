// Sweeps the correctly rounded Log2 and Exp2Minus1 against MPFR over inputs of the kinds the
// model produces, and reports mismatches (there must be none) and, where there is an x87, where
// the instructions FYL2X and F2XM1 of this processor give other bits. The stored forms are checked
// too, log2's one at a time and four at a time.
//
// usage: numeric_sweep [millions of inputs per function, default 1] [seed]
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/X87Reference.h"
#include "model/Numeric.h"

using namespace ostr;

namespace {

bool Same(Extended a, Extended b) {
    return ExtendedBitsOf(a) == ExtendedBitsOf(b);
}

// How this processor's FYL2X and F2XM1 compare with the correctly rounded result: false where
// there is no x87 to ask.
bool X87Log2Differs(double v, Extended exact) {
#if OSTR_HAS_X87
    return X87BitsOf(X87Log2(v)) != ExtendedBitsOf(exact);
#else
    (void)v, (void)exact;
    return false;
#endif
}
bool X87Exp2Minus1Differs(double f, Extended exact) {
#if OSTR_HAS_X87
    return X87BitsOf(X87Exp2Minus1(f)) != ExtendedBitsOf(exact);
#else
    (void)f, (void)exact;
    return false;
#endif
}

struct Tally {
    uint64_t Inputs = 0, Mismatches = 0, X87Differs = 0, StoredMismatches = 0;
    // Arguments waiting for the batch form, with their stored exact logarithms.
    std::vector<double> Pending, PendingExact;
};

// The four-lane form, where the processor has it, against the exact stored values.
void FlushBatch(Tally& tally) {
    std::vector<double> out(tally.Pending.size());
    if (HasWideLog2()) {
        StoredLog2Wide(tally.Pending.data(), out.data(), static_cast<uint32_t>(out.size()));
        for (size_t i = 0; i < out.size(); ++i) {
            const double exact = tally.PendingExact[i];
            if (out[i] == exact || (out[i] != out[i] && exact != exact)) continue;
            if (++tally.StoredMismatches <= 10)
                std::printf("wide log2 mismatch at %a: %a, not %a\n", tally.Pending[i], out[i],
                            exact);
        }
    }
    tally.Pending.clear();
    tally.PendingExact.clear();
}

// The stored forms against their definitions over the exact functions.
double DefinedExp2(double x) {
    const Extended r = RoundToInteger(x);
    const double f = Stored(x - r);
    return Stored(ScaleByPowerOfTwo(Exp2Minus1ByMpfr(f) + Extended(1), r));
}

void CheckLog2(Tally& tally, double v) {
    const Extended ours = Log2(v), exact = Log2ByMpfr(v);
    ++tally.Inputs;
    if (!Same(ours, exact)) {
        if (++tally.Mismatches <= 10) std::printf("log2 mismatch at %a\n", v);
    }
    tally.X87Differs += X87Log2Differs(v, exact);
    if (StoredLog2(v) != Stored(exact)) {
        if (++tally.StoredMismatches <= 10)
            std::printf("stored log2 mismatch at %a: %a, not %a\n", v, StoredLog2(v),
                        Stored(exact));
    }
    tally.Pending.push_back(v);
    tally.PendingExact.push_back(Stored(exact));
    if (tally.Pending.size() == 4096) FlushBatch(tally);
}

void CheckExp2(Tally& tally, double f) {
    const Extended ours = Exp2Minus1(f), exact = Exp2Minus1ByMpfr(f);
    ++tally.Inputs;
    if (!Same(ours, exact)) {
        if (++tally.Mismatches <= 10) std::printf("exp2m1 mismatch at %a\n", f);
    }
    tally.X87Differs += X87Exp2Minus1Differs(f, exact);
    // The shares the quantiser forms from f, for a spread of integer parts.
    for (double integer : {0.0, -1.0, -7.0, -40.0, -1030.0}) {
        if (f + integer > 0) continue;
        const double x = integer + f;
        if (StoredExp2(x) != DefinedExp2(x)) {
            if (++tally.StoredMismatches <= 10) std::printf("stored exp2 mismatch at %a\n", x);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    SetExtendedPrecisionMode();
    const uint64_t millions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    const uint64_t count = millions * 1000000;
    Tally log2Tally, exp2Tally;

    // Edge cases: powers of two, the alphabet sizes, neighbours of 1, extremes.
    for (int e = -1074; e <= 1023; ++e)
        CheckLog2(log2Tally, std::ldexp(1.0, e));
    for (double v : {123.0, 256.0, 0.005 / 0.615, 0.005 / 1.28, 1.005 / 1.615, 0x1.fffffffffffffp-1,
                     0x1.0000000000001p0, 0x1p-1074, 0x1.fffffffffffffp1023})
        CheckLog2(log2Tally, v);
    for (int k = 1; k < 200000; ++k) {
        CheckLog2(log2Tally, 1.0 + k * 0x1p-52);
        CheckLog2(log2Tally, 1.0 - k * 0x1p-53);
    }
    for (double f : {0.5, -0.5, 0x1.fffffffffffffp-2, -0x1.fffffffffffffp-2, 0x1p-40, -0x1p-40,
                     0x1p-41, 0x1p-1074, -0x1p-1074, 1e-20, 0.25, -0.25})
        CheckExp2(exp2Tally, f);

    // The model's ratios: q = (c + 0.005) / (n + bias) over a wide range of counts, computed
    // and stored as the model does.
    std::uniform_int_distribution<int> scale(0, 24);
    for (uint64_t k = 0; k < count; ++k) {
        const int bits = scale(random);
        const uint32_t n = bits == 0 ? 0 : static_cast<uint32_t>(random() >> (64 - bits));
        const uint32_t c = n ? static_cast<uint32_t>(random() % (n + 2)) : 0;
        const double bias = (k & 1) ? 0.615 : 1.28;
        CheckLog2(log2Tally, Stored((c + Extended(0.005)) / (n + Extended(bias))));
    }
    // f uniform in [-0.5, 0.5], and near 0 and +-0.5.
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::uniform_real_distribution<double> small(-30.0, -1.0);
    for (uint64_t k = 0; k < count; ++k) {
        switch (k % 4) {
        case 0:
        case 1:
            CheckExp2(exp2Tally, uniform(random));
            break;
        case 2:
            CheckExp2(exp2Tally, std::copysign(std::exp2(small(random) * 1.5), uniform(random)));
            break;
        default:
            CheckExp2(exp2Tally,
                      std::copysign(0.5 - std::exp2(small(random) * 1.7), uniform(random)));
        }
    }
    FlushBatch(log2Tally);
    std::printf("log2:   %" PRIu64 " inputs, %" PRIu64 " mismatches, %" PRIu64
                " stored mismatches; x87 FYL2X differs on %" PRIu64 "\n",
                log2Tally.Inputs, log2Tally.Mismatches, log2Tally.StoredMismatches,
                log2Tally.X87Differs);
    std::printf("exp2m1: %" PRIu64 " inputs, %" PRIu64 " mismatches, %" PRIu64
                " stored mismatches; x87 F2XM1 differs on %" PRIu64 "\n",
                exp2Tally.Inputs, exp2Tally.Mismatches, exp2Tally.StoredMismatches,
                exp2Tally.X87Differs);
    return log2Tally.Mismatches || exp2Tally.Mismatches || log2Tally.StoredMismatches ||
                   exp2Tally.StoredMismatches
               ? 1
               : 0;
}
