// Constants shared by the range encoder and decoder, written from their bit widths.
// The coders themselves are peers in RangeEncoder.h and RangeDecoder.h.
#pragma once

#include <cstdint>

namespace ostr {

// Renormalise once Range falls below 2^24: one byte out while Range >= 2^16, two while
// Range >= 2^8, three below that.
constexpr uint32_t RangeTopBits = 24;
constexpr uint32_t RangeTop = 1u << RangeTopBits;
constexpr uint32_t RangeTwoBytes = 1u << 16;
constexpr uint32_t RangeThreeBytes = 1u << 8;
constexpr uint32_t RangeStart = 0xFFFFFFFFu;
// The high half of Low holds the next four output bytes, which a carry may still change. Once
// they are all ones, a carry would leave bit 63; the guard shifts them out first.
constexpr uint32_t CarryGuardHigh = 0xFFFFFFFFu;
constexpr uint32_t CarryGuardRange = 255;
constexpr uint32_t FlushBytes = 8;

// floor(cum x range / total): the point of the current Range where cumulative frequency `cum`
// falls. A symbol with cumulative frequency cumLow and frequency freq takes the interval
// [a + 1, b) with a = RangeBound(cumLow) and b = RangeBound(cumLow + freq); the value a itself
// belongs to no symbol.
inline uint32_t RangeBound(uint32_t cum, uint32_t range, uint32_t total) {
    return static_cast<uint32_t>(static_cast<uint64_t>(cum) * range / total);
}

} // namespace ostr
