// Whole-buffer compression and decompression: the per-symbol loops and their console reports.
// Files, options and exit statuses are the programs' own (ostr.cpp, unostr.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coder/RangeEncoder.h"
#include "driver/DecodedOutput.h"
#include "model/MemoryProvider.h"

namespace ostr {

// The longest source the header's 32-bit length can describe.
constexpr uint64_t MaxSourceLength = 0xFFFFFFFFu;

struct CodecReport {
    FILE* Console = nullptr; // settings and progress lines go here; nullptr: silent
    // Set where the console is a terminal: the progress line is rewritten in place every 1024
    // bytes. Otherwise it is printed once, at the end, so that a log holds one line.
    bool LiveProgress = false;
    // Called every 1024 bytes with the bytes coded so far and the total; returning false ends
    // the run with the status Cancelled. Null: none.
    bool (*Progress)(void* context, uint64_t done, uint64_t total) = nullptr;
    void* ProgressContext = nullptr;
    // One line per coded symbol: position, symbol, the coder's triple and the active orders.
    // For finding where two runs first part ways (tools/trace); nullptr: none.
    FILE* Trace = nullptr;
};

// Whatever the status, the progress line is closed on return, so a message can follow it.
enum class CodecStatus { Ok, OutOfMemory, BadData, Cancelled };

// The largest compressed file a source of MaxSourceLength bytes can give: a coded byte takes
// less than 24 bits, since no frequency is below 1 and no total reaches 2^24.
constexpr uint64_t MaxCompressedLength = 3 * MaxSourceLength + 64;

// What a compressed file's header says, once checked against the file's size.
struct StreamInfo {
    uint32_t Length = 0;
    uint32_t MaxOrder = 0;
    uint32_t DictionarySize = 0;
    uint32_t AlphabetSize = 0;
};

struct EncodeSettings {
    uint32_t MaxOrder = 256;
    uint32_t DictionarySize = 512;
};

// Compresses `length` bytes (at most MaxSourceLength) into `out`, header and flush included,
// with the run's memory from `memory`. OutOfMemory also where `out` refused its bytes; on Ok,
// `out` is the window as the encoder left it.
CodecStatus EncodeInto(const uint8_t* input, uint32_t length, const EncodeSettings& settings,
                       const CodecReport& report, CodedOutput& out,
                       const MemoryProvider& memory = SystemMemory());
// The same into a vector of any allocator, which it replaces.
template <typename Bytes>
CodecStatus EncodeBuffer(const uint8_t* input, uint32_t length, const EncodeSettings& settings,
                         const CodecReport& report, Bytes& out,
                         const MemoryProvider& memory = SystemMemory()) {
    out.clear();
    CodedOutput window = VectorOutput(out);
    return EncodeInto(input, length, settings, report, window, memory);
}

// Reads and checks the header of a compressed file of `size` bytes without decoding. On
// BadData, `problem` says what is wrong in a few words, text that lives for good.
CodecStatus ReadStreamInfo(const uint8_t* data, size_t size, StreamInfo& info,
                           const char*& problem);

// Decompresses a whole compressed file into `out`, which the caller ends. On BadData,
// `problem` says what is wrong in a few words; on any failure `out` holds nothing.
CodecStatus DecodeInto(const uint8_t* data, size_t size, const CodecReport& report,
                       DecodedOutput& out, const char*& problem,
                       const MemoryProvider& memory = SystemMemory());
// The same into a vector, for callers that want one.
CodecStatus DecodeBuffer(const uint8_t* data, size_t size, const CodecReport& report,
                         std::vector<uint8_t>& out, std::string& problem);

// The largest source length that `size` bytes of compressed file can hold: each coded byte
// narrows the range by at least the share of the largest frequency the quantiser can give.
uint64_t MaxDecodableLength(size_t size, uint32_t alphabetSize);

} // namespace ostr
