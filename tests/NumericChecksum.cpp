// Prints checksums of the numeric functions over a fixed sweep. Built twice, once with the
// default flags and once allowing FMA, vector code and contraction: the results are correctly
// rounded, so the two must print the same.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "model/Numeric.h"

static uint64_t Fold(uint64_t hash, const void* value, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211u;
    return hash;
}

int main() {
    SetExtendedPrecisionMode();
    uint64_t log2Hash = 1469598103934665603u, exp2Hash = 1469598103934665603u;
    for (int c = 0; c <= 400000; ++c) {
        const double q = static_cast<double>((c % 4001 + 0.005L) / (c / 7 + 0.615L));
        const long double exact = Log2(q);
        const double stored = StoredLog2(q);
        log2Hash = Fold(Fold(log2Hash, &exact, 10), &stored, 8);
        const double f = (c - 200000) / 400000.0;
        const long double power = Exp2Minus1(f);
        const double share = StoredExp2(f - c % 97);
        exp2Hash = Fold(Fold(exp2Hash, &power, 10), &share, 8);
    }
    std::printf("%016" PRIx64 " %016" PRIx64 "\n", log2Hash, exp2Hash);
    return 0;
}
