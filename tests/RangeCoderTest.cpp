// The range coder on crafted triples and states: renormalisation widths, the carry guard, and
// the decoder following the encoder symbol for symbol.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "coder/RangeCoder.h"
#include "coder/RangeDecoder.h"
#include "coder/RangeEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RangeEncoderTest, UniformFirstSymbolEmitsNothing) {
    for (uint32_t c : {0u, 34101u * 61, 34101u * 122}) {
        Bytes out;
        RangeEncoder encoder;
        StartEncoder(encoder, out);
        EncodeSymbol(encoder, c, 34101, 4194423);
        EXPECT_TRUE(out.empty());
        const uint64_t range = 0xFFFFFFFFu;
        EXPECT_EQ(encoder.Range, (c + 34101) * range / 4194423 - c * range / 4194423 - 1);
    }
}

TEST(RangeEncoderTest, NarrowRangesEmitTwoOrThreeBytes) {
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    // 0xFFFFFFFF / 2^22 leaves a range just below 2^10: two bytes out, shift by 16.
    EncodeSymbol(encoder, 0, 1, 1u << 22);
    EXPECT_EQ(out, (Bytes{0, 0}));
    EXPECT_EQ(encoder.Range, 1022u << 16);
    // About 2^26 / 2^22 leaves a range below 2^8: three bytes out, shift by 24.
    EncodeSymbol(encoder, 0, 1, 1u << 22);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(encoder.Range, 14u << 24);
}

struct GuardCase {
    uint64_t Low;
    uint32_t Range;
    Bytes Expected;
};

TEST(RangeEncoderTest, CarryGuardFiresOnceOrTwice) {
    const GuardCase cases[] = {
        // Two bytes out leave 0xFFFFFFFF on top: one guard pass of three 0xFF.
        {0x00FFFFFFFFFFFFFEu, 0x10000, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        // One byte out leaves 56 ones on top: the guard fires twice.
        {0x00FFFFFFFFFFFFFEu, 0x100000, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const GuardCase& c : cases) {
        Bytes out;
        RangeEncoder encoder;
        StartEncoder(encoder, out);
        encoder.Low = c.Low;
        encoder.Range = c.Range;
        EncodeSymbol(encoder, 0, 7, 7); // the whole interval: Low + 1, Range - 1
        EXPECT_EQ(out, c.Expected);
        EXPECT_EQ(encoder.Range, 0xFF000000u);
        EXPECT_NE(static_cast<uint32_t>(encoder.Low >> 32), CarryGuardHigh);
    }
}

TEST(RangeEncoderTest, FlushWritesLowMostSignificantFirst) {
    Bytes out;
    RangeEncoder encoder;
    StartEncoder(encoder, out);
    encoder.Low = 0x0102030405060708u;
    FlushEncoder(encoder);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

struct Triple {
    uint32_t Cum, Freq, Total;
};

// Random tables, skewed so that the guard and every renormalisation width occur.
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
    int guardPasses = 0;
    for (const Triple& t : triples) {
        EncodeSymbol(encoder, t.Cum, t.Freq, t.Total);
        guardPasses += encoder.Range == 0xFF000000u;
        ASSERT_GE(encoder.Range, RangeTop);
    }
    const uint64_t finalLow = encoder.Low;
    FlushEncoder(encoder);
    EXPECT_GT(guardPasses, 0);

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
