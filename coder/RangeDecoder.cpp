// Range decoder mirroring RangeEncoder.cpp step for step: where the encoder emits a byte from
// the top of Low, the decoder takes the next compressed byte into the top of Code.
#include "coder/RangeDecoder.h"

#include "coder/RangeCoder.h"

namespace ostr {

static uint8_t Take(RangeDecoder& decoder) {
    if (decoder.In == decoder.InEnd) {
        decoder.Corrupt = true;
        decoder.RanOut = true;
        return 0;
    }
    return *decoder.In++;
}

void StartDecoder(RangeDecoder& decoder, const uint8_t* data, size_t size) {
    decoder.Low = 0;
    decoder.Range = RangeStart;
    decoder.In = data;
    decoder.InEnd = data + size;
    decoder.Corrupt = false;
    decoder.RanOut = false;
    decoder.Code = 0;
    for (uint32_t i = 0; i < FlushBytes; ++i)
        decoder.Code = decoder.Code << 8 | Take(decoder);
}

uint32_t DecodeTarget(RangeDecoder& decoder, uint32_t total) {
    // A valid code lies in [Low + a + 1, Low + b) of its symbol, so 1 <= Code - Low < Range.
    const uint64_t offset = decoder.Code - decoder.Low;
    if (decoder.Corrupt || offset == 0 || offset >= decoder.Range) {
        decoder.Corrupt = true;
        return total;
    }
    // The largest cum with floor(cum * Range / total) < offset.
    return static_cast<uint32_t>((offset * total - 1) / decoder.Range);
}

void DecodeSymbol(RangeDecoder& decoder, uint32_t cumLow, uint32_t freq, uint32_t total) {
    const uint32_t a = RangeBound(cumLow, decoder.Range, total);
    const uint32_t b = RangeBound(cumLow + freq, decoder.Range, total);
    // The target can fall on the one value between two cells that no symbol owns.
    const uint64_t offset = decoder.Code - decoder.Low;
    if (offset <= a || offset >= b) decoder.Corrupt = true;
    decoder.Low += static_cast<uint64_t>(a) + 1;
    decoder.Range = b - a - 1;
    if (decoder.Range >= RangeTop) return;
    do {
        uint32_t shift = 8;
        if (decoder.Range < RangeTwoBytes) shift = decoder.Range < RangeThreeBytes ? 24 : 16;
        for (uint32_t taken = 0; taken < shift; taken += 8)
            decoder.Code = decoder.Code << 8 | Take(decoder);
        decoder.Range <<= shift;
        decoder.Low <<= shift;
        if (static_cast<uint32_t>(decoder.Low >> 32) != CarryGuardHigh) break;
        decoder.Range = CarryGuardRange;
    } while (true);
}

} // namespace ostr
