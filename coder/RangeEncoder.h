// The range encoder: frequency triples in, bytes appended to a growing output buffer.
// It knows nothing of the model; the file layout around its bytes is in FileLayout.h.
#pragma once

#include <cstdint>
#include <vector>

namespace ostr {

// Call order: StartEncoder, EncodeSymbol once per byte, FlushEncoder.
struct RangeEncoder {
    uint64_t Low = 0;   // low 32 bits line up with Range; high 32 bits: the next four bytes
    uint32_t Range = 0; // width of the current interval above Low
    std::vector<uint8_t>* Out = nullptr; // bytes are appended; it grows as needed
};

void StartEncoder(RangeEncoder& encoder, std::vector<uint8_t>& out);
// cumLow + freq <= total, freq >= 1, total below 2^23.
void EncodeSymbol(RangeEncoder& encoder, uint32_t cumLow, uint32_t freq, uint32_t total);
// Writes all eight bytes of Low, most significant first.
void FlushEncoder(RangeEncoder& encoder);

} // namespace ostr
