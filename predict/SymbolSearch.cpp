// The frequency table walked both ways: the encoder sums the cells below its symbol, and the
// decoder, as its mirror image, adds whole groups of cells while they stay at or below its
// target. Both take the cells in groups of one vector's lanes, eight where AVX2 is there and
// four elsewhere; the sums stay far below 2^32.
#include <cstring>

#include "model/Compiler.h"
#include "predict/Prediction.h"

namespace ostr {

namespace {

template <typename Words> constexpr uint32_t LaneCount = sizeof(Words) / sizeof(uint32_t);

template <typename Words> OSTR_ALWAYS_INLINE Words LoadGroup(const uint32_t* freq) {
    Words words;
    std::memcpy(&words, freq, sizeof words);
    return words;
}

template <typename Words> OSTR_ALWAYS_INLINE uint32_t SumOfLanes(Words words) {
    uint32_t sum = 0;
    for (uint32_t lane = 0; lane < LaneCount<Words>; ++lane)
        sum += words[lane];
    return sum;
}

template <typename Words>
OSTR_ALWAYS_INLINE uint32_t SumBelow(const uint32_t* freq, uint32_t symbol) {
    const uint32_t whole = symbol & ~(LaneCount<Words> - 1);
    Words sums{};
    for (uint32_t i = 0; i < whole; i += LaneCount<Words>)
        sums += LoadGroup<Words>(freq + i);
    uint32_t sum = SumOfLanes(sums);
    for (uint32_t i = whole; i < symbol; ++i)
        sum += freq[i];
    return sum;
}

// The last symbol is taken when every cell before it lies at or below the target.
template <typename Words>
OSTR_ALWAYS_INLINE uint32_t SearchFor(const uint32_t* freq, uint32_t last, uint32_t target,
                                      uint32_t& cumLow) {
    uint32_t sum = 0;
    uint32_t symbol = 0;
    while (symbol + LaneCount<Words> <= last) {
        const uint32_t group = SumOfLanes(LoadGroup<Words>(freq + symbol));
        if (sum + group > target) break;
        sum += group;
        symbol += LaneCount<Words>;
    }
    while (symbol < last && sum + freq[symbol] <= target)
        sum += freq[symbol++];
    cumLow = sum;
    return symbol;
}

using FourWords = Lanes<4>::Word;
using EightWords = Lanes<8>::Word;

OSTR_TARGET_AVX2 uint32_t SumBelowAvx2(const uint32_t* freq, uint32_t symbol) {
    return SumBelow<EightWords>(freq, symbol);
}

OSTR_TARGET_AVX2 uint32_t SearchForAvx2(const uint32_t* freq, uint32_t last, uint32_t target,
                                        uint32_t& cumLow) {
    return SearchFor<EightWords>(freq, last, target, cumLow);
}

} // namespace

uint32_t CumulativeFrequency(const SymbolFrequencies& frequencies, uint32_t symbol) {
    return frequencies.Wide ? SumBelowAvx2(frequencies.Freq, symbol)
                            : SumBelow<FourWords>(frequencies.Freq, symbol);
}

uint32_t FindSymbol(const SymbolFrequencies& frequencies, uint32_t target, uint32_t& cumLow) {
    const uint32_t last = frequencies.AlphabetSize - 1;
    return frequencies.Wide ? SearchForAvx2(frequencies.Freq, last, target, cumLow)
                            : SearchFor<FourWords>(frequencies.Freq, last, target, cumLow);
}

} // namespace ostr
