// The face of prediction for the coding loops and the tools: one run's model of the bytes so
// far, the frequencies it gives the next byte, and learning the byte that was coded. How the
// frequencies are found is the business of predict/'s other headers.
#pragma once

#include <cstdint>

#include "model/MemoryProvider.h"

namespace ostr {

// Alphabets: the classic one, bytes 0 to 122 (up to 'z'), and the full byte range, used for
// any source holding a byte of 123 or more.
constexpr uint32_t ClassicAlphabetSize = 123;
constexpr uint32_t FullAlphabetSize = 256;

// The frequencies add up to this before each cell gets its +1, so no cell holds more than
// FrequencyScale + 1 and no total reaches 2^23.
constexpr uint32_t FrequencyScale = 1u << 22;

struct ByteModelSettings {
    uint32_t MaxOrder = 256;
    uint32_t DictionarySize = 512; // megabytes of trie nodes
    uint32_t AlphabetSize = ClassicAlphabetSize;
    // The number of bytes the run will learn, when known (0 when not): it lets the model leave
    // memory the end of the input will not reach out of residence. The output never depends
    // on it.
    uint32_t Length = 0;
};

// The next byte's frequencies: Freq[0 .. AlphabetSize), each at least 1, adding up to Total,
// which stays below 2^23. Valid until the next LearnByte.
struct SymbolFrequencies {
    const uint32_t* Freq = nullptr;
    uint32_t Total = 0;
    uint32_t AlphabetSize = 0;
    bool Wide = false; // the sums below may take eight lanes at a time (AVX2)
};

// How many bytes each tier of the prediction decided: the relative costs' enclosures, the
// closer enclosures, and the exact costs. The frequencies are the same whichever decides;
// only the time differs.
struct PredictionCounts {
    uint64_t Relative = 0;
    uint64_t Selected = 0;
    uint64_t Seeded = 0;
    uint64_t Enclosed = 0;
    uint64_t Exact = 0;
};

// What the console's progress line shows.
struct ModelProgress {
    uint32_t Position = 0;     // bytes learnt
    uint32_t NodeBytes = 0;    // trie nodes in use, in bytes (a 32-bit product)
    uint32_t ActiveOrders = 0; // as the last byte's update left them
};

// One run's model and predictor. Call order: StartByteModel; then for each byte PredictByte,
// the coding step, and LearnByte with the byte coded, stopping early once MemoryRefused;
// EndByteModel at the end, also after a failed start. The encoder and the decoder make
// exactly these calls, so they see the same frequencies for every byte.
struct ByteModel;

// A model over `history`, the bytes to be learnt in order: the source for the encoder, the
// output (filled as it is decoded, and never moved) for the decoder. Null when the memory for
// it is refused.
ByteModel* StartByteModel(const ByteModelSettings& settings, const uint8_t* history,
                          const MemoryProvider& memory);
void EndByteModel(ByteModel* model);
SymbolFrequencies PredictByte(ByteModel& model);
// Learns `symbol`, the byte at the current position, and moves the position on.
void LearnByte(ByteModel& model, uint32_t symbol);
// True once the system has refused memory: the run must end, with its out-of-memory status.
// The output never depends on how much memory is granted.
bool MemoryRefused(const ByteModel& model);
ModelProgress ProgressOf(const ByteModel& model);
PredictionCounts CountsOf(const ByteModel& model);

// The two directions of one walk over the table: the encoder's sum of the frequencies below
// `symbol`, and the decoder's search for the symbol whose cell holds `target` (below Total),
// which also gives that cell's low end.
uint32_t CumulativeFrequency(const SymbolFrequencies& frequencies, uint32_t symbol);
uint32_t FindSymbol(const SymbolFrequencies& frequencies, uint32_t target, uint32_t& cumLow);

} // namespace ostr
