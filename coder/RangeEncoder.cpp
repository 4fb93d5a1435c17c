// Range encoder with a four-byte carry delay in the high half of Low instead of a carry buffer.
// Its mirror image is RangeDecoder.cpp.
#include "coder/RangeEncoder.h"

#include <cassert>

#include "coder/RangeCoder.h"

namespace ostr {

void StartEncoder(RangeEncoder& encoder, const CodedOutput& out) {
    encoder.Low = 0;
    encoder.Range = RangeStart;
    encoder.Out = out;
}

static void Emit(RangeEncoder& encoder, uint32_t bitOffset) {
    PutCodedByte(encoder.Out, static_cast<uint8_t>(encoder.Low >> bitOffset));
}

void EncodeSymbol(RangeEncoder& encoder, uint32_t cumLow, uint32_t freq, uint32_t total) {
    assert(freq >= 1 && cumLow + freq <= total);
    const uint32_t a = RangeBound(cumLow, encoder.Range, total);
    const uint32_t b = RangeBound(cumLow + freq, encoder.Range, total);
    encoder.Low += static_cast<uint64_t>(a) + 1;
    // With Range >= 2^24, total < 2^23 and freq >= 1, b - a >= 3, so Range stays >= 2.
    encoder.Range = b - a - 1;
    if (encoder.Range >= RangeTop) return;
    do {
        uint32_t shift = 8;
        Emit(encoder, 56);
        if (encoder.Range < RangeTwoBytes) {
            Emit(encoder, 48);
            shift = 16;
            if (encoder.Range < RangeThreeBytes) {
                Emit(encoder, 40);
                shift = 24;
            }
        }
        encoder.Range <<= shift;
        encoder.Low <<= shift;
        if (static_cast<uint32_t>(encoder.Low >> 32) != CarryGuardHigh) break;
        encoder.Range = CarryGuardRange;
    } while (true);
}

void FlushEncoder(RangeEncoder& encoder) {
    for (uint32_t i = 0; i < FlushBytes; ++i) {
        Emit(encoder, 56);
        encoder.Low <<= 8;
    }
}

} // namespace ostr
