// The range coder on crafted triples: renormalisation widths, the carry guard firing once and
// twice, and the decoder following the encoder symbol for symbol.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "coder/RangeCoder.h"
#include "coder/RangeDecoder.h"
#include "coder/RangeEncoder.h"

using namespace ostr;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RangeEncoderTest, UniformFirstSymbolEmitsNothing) {
    // 123 cells of 34101 over 0xFFFFFFFF = 123 x 34918433 + 36: the k-th boundary is
    // floor(k x 0xFFFFFFFF / 123) = 34918433 k + floor(36 k / 123); a cell [a, b) leaves
    // Low = a + 1 and a range of b - a - 1.
    const struct {
        uint32_t Cum;
        uint64_t Low;
        uint32_t Range;
    } cases[] = {
        {0, 1, 34918432},                    // boundaries 0 and 34918433
        {34101 * 61, 2130024431, 34918433},  // 2130024430 and 2164942864
        {34101 * 122, 4260048862, 34918433}, // 4260048861 and 0xFFFFFFFF
    };
    for (const auto& c : cases) {
        Bytes out;
        RangeEncoder encoder;
        StartEncoder(encoder, out);
        EncodeSymbol(encoder, c.Cum, 34101, 4194423);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(encoder.Low, c.Low) << c.Cum;
        EXPECT_EQ(encoder.Range, c.Range) << c.Cum;
    }
}

TEST(RangeEncoderTest, NarrowRangesEmitTwoOrThreeBytes) {
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    // floor(0xFFFFFFFF / 2^22) = 1023 leaves a range of 1022, below 2^16: two bytes out, shift
    // by 16.
    EncodeSymbol(encoder, 0, 1, 1u << 22);
    EXPECT_EQ(out, (Bytes{0, 0}));
    EXPECT_EQ(encoder.Low, 1u << 16);
    EXPECT_EQ(encoder.Range, 1022u << 16);
    // floor((1022 << 16) / 2^22) = 15 leaves 14, below 2^8: three bytes out, shift by 24.
    EncodeSymbol(encoder, 0, 1, 1u << 22);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0}));
    EXPECT_EQ(encoder.Low, 0x10001ull << 24);
    EXPECT_EQ(encoder.Range, 14u << 24);
}

struct Triple {
    uint32_t Cum, Freq, Total;
};

// A symbol and what the encoder must do with it: the bytes it emits, and Low and Range after.
struct CodedStep {
    Triple Symbol;
    Bytes Emitted;
    uint64_t Low;
    uint32_t Range;
};

// The four bytes above Low's low half can still take a carry; once they are all ones after a
// shift, a carry would run out of Low, so the guard shifts them out with the range cut to 255.
// Both sequences steer towards a point P that the renormalisation shifts up to the top: P is
// 2^24 in the first interval, and every cell chosen holds P's image or ends just below it, so
// the bytes out are zeros and Low's bits below P are ones. A normal pass emits at most three
// bytes; more from one symbol are the guard's.
const CodedStep GuardFiresOnce[] = {
    // [2^24 - 1024, 2^24 + 1023) holds P; the range of 2047 takes two bytes out, P is now
    // 2^40 and Low = 2^40 - 2^26.
    {{16383, 2, 1u << 22}, {0, 0}, 0x000000FFFC000000u, 0x07FF0000u},
    // The cell that ends 16 below P: Low = 2^40 - 47 and a range of 31, three bytes out, and
    // then the four bytes above the low half are bits 8..39 of 2^40 - 47, all ones. The
    // guard's pass takes three 0xFF out and leaves 0xFFD10000 on top.
    {{2098175, 1, 1u << 22}, {0, 0, 0, 0xFF, 0xFF, 0xFF}, 0xFFD1000000000000u, 0xFF000000u},
    // Ordinary symbols after it, for the decoder to follow.
    {{0, 1, 2}, {}, 0xFFD1000000000001u, 0x7F7FFFFFu},
    {{5, 3, 11}, {}, 0xFFD1000039F45D18u, 0x22C5D173u},
    {{1000, 1, 4194303}, {0xFF, 0xD1, 0x00}, 0x0039F67C6B000000u, 0x8B000000u},
};

const CodedStep GuardFiresTwice[] = {
    // As in GuardFiresOnce: P is now 2^40.
    {{16383, 2, 1u << 22}, {0, 0}, 0x000000FFFC000000u, 0x07FF0000u},
    // Two cells about P with ranges between 2^16 and 2^24: a byte out each, P is then 2^56.
    {{2081792, 32768, 1u << 22}, {0}, 0x0000FFFFF800F100u, 0x0FFDFF00u},
    {{2080830, 32768, 1u << 22}, {0}, 0x00FFFFFFF0020000u, 0x1FFBFD00u},
    // floor(2101601 x 0x1FFBFD00 / 4203196) = P - 2 - Low, so the cell starts at P - 1, whose
    // bits 0..55 are all ones; its range of 0x7FAAA takes one byte out. Bits 24..55 are then
    // on top, and after the guard's first pass bits 0..31: it passes twice.
    {{2101601, 4096, 4203196},
     {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     0xFF00000000000000u,
     0xFF000000u},
    {{0, 1, 2}, {}, 0xFF00000000000001u, 0x7F7FFFFFu},
    {{5, 3, 11}, {}, 0xFF00000039F45D18u, 0x22C5D173u},
    {{1000, 1, 4194303}, {0xFF, 0x00, 0x00}, 0x0039F67C6B000000u, 0x8B000000u},
};

// The encoder emits and keeps what each step says; the decoder, given the bytes, finds every
// symbol, takes as many bytes as the encoder gave and keeps the same Low and Range.
void ExpectCodedSteps(const CodedStep* steps, size_t count) {
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    Bytes expected;
    for (size_t i = 0; i < count; ++i) {
        const Triple& t = steps[i].Symbol;
        const size_t before = out.size();
        EncodeSymbol(encoder, t.Cum, t.Freq, t.Total);
        EXPECT_EQ(Bytes(out.begin() + before, out.end()), steps[i].Emitted) << "symbol " << i;
        EXPECT_EQ(encoder.Low, steps[i].Low) << "symbol " << i;
        EXPECT_EQ(encoder.Range, steps[i].Range) << "symbol " << i;
        expected.insert(expected.end(), steps[i].Emitted.begin(), steps[i].Emitted.end());
    }
    FlushEncoder(encoder);
    for (int shift = 56; shift >= 0; shift -= 8)
        expected.push_back(static_cast<uint8_t>(steps[count - 1].Low >> shift));
    ASSERT_EQ(out, expected);

    RangeDecoder decoder;
    StartDecoder(decoder, out.data(), out.size());
    size_t taken = FlushBytes;
    for (size_t i = 0; i < count; ++i) {
        const Triple& t = steps[i].Symbol;
        const uint32_t target = DecodeTarget(decoder, t.Total);
        EXPECT_GE(target, t.Cum) << "symbol " << i;
        EXPECT_LT(target, t.Cum + t.Freq) << "symbol " << i;
        DecodeSymbol(decoder, t.Cum, t.Freq, t.Total);
        taken += steps[i].Emitted.size();
        EXPECT_EQ(static_cast<size_t>(decoder.In - out.data()), taken) << "symbol " << i;
        EXPECT_EQ(decoder.Low, steps[i].Low) << "symbol " << i;
        EXPECT_EQ(decoder.Range, steps[i].Range) << "symbol " << i;
    }
    EXPECT_FALSE(decoder.Corrupt);
    EXPECT_TRUE(AllDataUsed(decoder));
    EXPECT_TRUE(FlushMatches(decoder));
}

TEST(RangeCoderTest, CarryGuardFiresOnce) {
    ExpectCodedSteps(GuardFiresOnce, std::size(GuardFiresOnce));
}

TEST(RangeCoderTest, CarryGuardFiresTwice) {
    ExpectCodedSteps(GuardFiresTwice, std::size(GuardFiresTwice));
}

TEST(RangeEncoderTest, FlushWritesLowMostSignificantFirst) {
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    encoder.Low = 0x0102030405060708u;
    FlushEncoder(encoder);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Random tables, skewed so that every renormalisation width occurs.
std::vector<Triple> RandomTriples(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Triple> triples;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t total = (1u << 22) + 123;
        const uint32_t freq = random() % 4 == 0 ? 1 + random() % 4 : 1 + random() % total;
        const uint32_t cum = random() % (total - freq + 1);
        triples.push_back({cum, freq, total});
    }
    return triples;
}

TEST(RangeDecoderTest, FollowsTheEncoderAndEndsOnItsFlush) {
    const std::vector<Triple> triples = RandomTriples(200000, 7);
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    for (const Triple& t : triples) {
        EncodeSymbol(encoder, t.Cum, t.Freq, t.Total);
        ASSERT_GE(encoder.Range, RangeTop);
    }
    const uint64_t finalLow = encoder.Low;
    FlushEncoder(encoder);

    RangeDecoder decoder;
    StartDecoder(decoder, out.data(), out.size());
    for (const Triple& t : triples) {
        const uint32_t target = DecodeTarget(decoder, t.Total);
        ASSERT_GE(target, t.Cum);
        ASSERT_LT(target, t.Cum + t.Freq);
        DecodeSymbol(decoder, t.Cum, t.Freq, t.Total);
    }
    EXPECT_EQ(decoder.Low, finalLow);
    EXPECT_FALSE(decoder.Corrupt);
    EXPECT_TRUE(AllDataUsed(decoder));
    EXPECT_TRUE(FlushMatches(decoder));
}

// The first eight bytes line up with Low = 0 and Range = 0xFFFFFFFF; a valid code lies in
// [a + 1, b) of its symbol's cell, so offsets 0 and >= Range, and a cell's a itself, are no
// code. With a total of 2, symbol 1's a is 0x7FFFFFFF, which is also symbol 0's b.
TEST(RangeDecoderTest, CodesOutsideEveryCellAreCorrupt) {
    const struct {
        Bytes Data;
        uint32_t Total;
        uint32_t Target; // Total: no cell can hold the code
        Triple Symbol;   // decoded where Target is below Total
        bool Corrupt;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 4, 4, {}, true},                     // offset 0
        {{0, 0, 0, 0, 0, 0, 0, 1}, 4, 0, {0, 1, 4}, false},             // the lowest code
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}, 4, 3, {3, 1, 4}, false}, // the highest
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 4, {}, true},         // offset Range
        {{1, 0, 0, 0, 0, 0, 0, 0}, 4, 4, {}, true},                     // far beyond
        {{0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}, 2, 0, {0, 1, 2}, true},  // symbol 0's b
        {{0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}, 2, 0, {1, 1, 2}, true},  // symbol 1's a
        {{0, 0, 0, 0, 0x80, 0x00, 0x00, 0x00}, 2, 1, {1, 1, 2}, false}, // just above it
    };
    for (const auto& c : cases) {
        const std::string name = testing::PrintToString(c.Data) + " as " +
                                 std::to_string(c.Symbol.Cum) + "/" + std::to_string(c.Total);
        RangeDecoder decoder;
        StartDecoder(decoder, c.Data.data(), c.Data.size());
        const uint32_t target = DecodeTarget(decoder, c.Total);
        EXPECT_EQ(target, c.Target) << name;
        if (c.Target < c.Total) {
            EXPECT_FALSE(decoder.Corrupt) << name;
            DecodeSymbol(decoder, c.Symbol.Cum, c.Symbol.Freq, c.Symbol.Total);
        }
        EXPECT_EQ(decoder.Corrupt, c.Corrupt) << name;
    }
}

TEST(RangeDecoderTest, MissingBytesAreReported) {
    const std::vector<Triple> triples = RandomTriples(1000, 8);
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    for (const Triple& t : triples)
        EncodeSymbol(encoder, t.Cum, t.Freq, t.Total);
    FlushEncoder(encoder);
    out.resize(out.size() - 9);
    RangeDecoder decoder;
    StartDecoder(decoder, out.data(), out.size());
    for (const Triple& t : triples) {
        DecodeTarget(decoder, t.Total);
        DecodeSymbol(decoder, t.Cum, t.Freq, t.Total);
    }
    EXPECT_TRUE(decoder.RanOut);
    EXPECT_TRUE(decoder.Corrupt);
}

} // namespace
