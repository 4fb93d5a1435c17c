// The range decoder: the encoder's mirror image. It keeps the encoder's Low and Range exactly
// and a window of the compressed bytes beside Low; the model's frequencies pick the symbol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostr {

// Call order: StartDecoder; per byte DecodeTarget, (find the symbol), DecodeSymbol; at the end
// DecoderFinished. Any inconsistency in the data sets Corrupt, after which results are void.
struct RangeDecoder {
    uint64_t Low = 0;
    uint32_t Range = 0;
    uint64_t Code = 0; // the compressed bytes that line up with Low
    const uint8_t* In = nullptr;
    const uint8_t* InEnd = nullptr;
    bool Corrupt = false; // the data cannot be a valid code
    bool RanOut = false;  // the data ended before the last symbol (Corrupt is set too)
};

// `data` is the coded bytes and the eight flush bytes, without the header.
void StartDecoder(RangeDecoder& decoder, const uint8_t* data, size_t size);
// The cumulative frequency the next symbol's cell must contain, for a table adding up to
// `total`; total when the data cannot be a valid code (then Corrupt is set).
uint32_t DecodeTarget(RangeDecoder& decoder, uint32_t total);
// Narrows the interval to the symbol's cell, exactly as EncodeSymbol did.
void DecodeSymbol(RangeDecoder& decoder, uint32_t cumLow, uint32_t freq, uint32_t total);
// After the last symbol: every byte must have been used, and the eight flush bytes must equal
// the encoder's final Low, which the decoder has mirrored.
inline bool AllDataUsed(const RangeDecoder& decoder) {
    return decoder.In == decoder.InEnd;
}
inline bool FlushMatches(const RangeDecoder& decoder) {
    return decoder.Code == decoder.Low;
}

} // namespace ostr
