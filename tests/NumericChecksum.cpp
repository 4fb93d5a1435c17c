// Prints checksums of the numeric functions over a fixed sweep. Built three times: with the
// default flags, allowing FMA, vector code and contraction, and in the portable forms; the
// results are correctly rounded, so all must print the same.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "model/Numeric.h"

using namespace ostr;

namespace {

// FNV-1a over the bytes of a value as the x87 lays them out in memory, least significant first.
uint64_t Fold(uint64_t hash, uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; ++i)
        hash = (hash ^ (bits >> (8 * i) & 0xFF)) * 1099511628211u;
    return hash;
}
uint64_t Fold(uint64_t hash, Extended x) {
    const ExtendedBits bits = ExtendedBitsOf(x);
    return Fold(Fold(hash, bits.Significand, 8), bits.SignExponent, 2);
}
uint64_t Fold(uint64_t hash, double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return Fold(hash, bits, 8);
}

} // namespace

int main() {
    SetExtendedPrecisionMode();
    // 0.005 and 0.615 rounded to 64 bits.
    const Extended countBias = ExtendedFromParts(false, 0xA3D70A3D70A3D70Au, -71);
    const Extended totalBias = ExtendedFromParts(false, 0x9D70A3D70A3D70A4u, -64);
    uint64_t log2Hash = 1469598103934665603u, exp2Hash = 1469598103934665603u;
    for (int c = 0; c <= 400000; ++c) {
        const double q = Stored((c % 4001 + countBias) / (c / 7 + totalBias));
        log2Hash = Fold(Fold(log2Hash, Log2(q)), StoredLog2(q));
        const double f = (c - 200000) / 400000.0;
        exp2Hash = Fold(Fold(exp2Hash, Exp2Minus1(f)), StoredExp2(f - c % 97));
    }
    std::printf("%016" PRIx64 " %016" PRIx64 "\n", log2Hash, exp2Hash);
    return 0;
}
